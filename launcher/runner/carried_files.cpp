/*
 * Holds the scripts, the patch file and the icon that are built into the program, and hands out
 * views of them. Each .inc file is expanded inside an array initialiser, so a missing one stops
 * the build rather than a run. The arrays are constants with static storage; callers receive views
 * and have nothing to free.
 */
#include "runner/carried_files.h"

#include <array>

#include "text/carried_bytes.h"

namespace Launcher::runner {
namespace {

// Each byte list is generated from its source file at build time.
constexpr unsigned char PrepareScript[] = {
#include "carried/prepare.py.inc"
};
constexpr unsigned char LinkLibcScript[] = {
#include "carried/link_libc.py.inc"
};
constexpr unsigned char LinkModulesScript[] = {
#include "carried/link_modules.py.inc"
};
constexpr unsigned char LaunchEnvScript[] = {
#include "carried/launch_env.py.inc"
};
constexpr unsigned char PatchesScript[] = {
#include "carried/patches.py.inc"
};
constexpr unsigned char ModsScript[] = {
#include "carried/mods.py.inc"
};
constexpr unsigned char GraphicsOptionsScript[] = {
#include "carried/graphics_options.py.inc"
};
constexpr unsigned char SaveBackupScript[] = {
#include "carried/save_backup.py.inc"
};
constexpr unsigned char AutoTuneScript[] = {
#include "carried/auto_tune.py.inc"
};
constexpr unsigned char FindGameScript[] = {
#include "carried/find_game.py.inc"
};
constexpr unsigned char MainPatchFile[] = {
#include "carried/Skarvald_III_Remastered.xml.inc"
};
// Binary data: a PNG has zero bytes soon after its signature, so it must be used with its length,
// never as a terminated string.
constexpr unsigned char IconPng[] = {
#include "carried/zyrn.png.inc"
};

// Pairs each script's name with its bytes. A new script needs its array above, an entry here and a
// higher count; with the count left at 10, an eleventh entry does not compile.
const std::array<CarriedFile, 10> Scripts{{
    {"prepare.py", Text::CarriedBytes(PrepareScript)},
    {"link_libc.py", Text::CarriedBytes(LinkLibcScript)},
    {"link_modules.py", Text::CarriedBytes(LinkModulesScript)},
    {"launch_env.py", Text::CarriedBytes(LaunchEnvScript)},
    {"patches.py", Text::CarriedBytes(PatchesScript)},
    {"mods.py", Text::CarriedBytes(ModsScript)},
    {"graphics_options.py", Text::CarriedBytes(GraphicsOptionsScript)},
    {"save_backup.py", Text::CarriedBytes(SaveBackupScript)},
    {"auto_tune.py", Text::CarriedBytes(AutoTuneScript)},
    {"find_game.py", Text::CarriedBytes(FindGameScript)},
}};

} // namespace

// The span refers to the static table and keeps its order.
std::span<const CarriedFile> carried_scripts() {
    return Scripts;
}

// The patch file and the icon are not in the table, so a loop over carried_scripts does not meet
// them.
std::string_view carried_patch_file() {
    return Text::CarriedBytes(MainPatchFile);
}

std::string_view carried_icon_png() {
    return Text::CarriedBytes(IconPng);
}

} // namespace Launcher::runner

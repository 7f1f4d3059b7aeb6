#include "runner/carried_files.h"

#include <array>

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
constexpr unsigned char IconPng[] = {
#include "carried/zyrn.png.inc"
};

template <std::size_t Size>
std::string_view Text(const unsigned char (&bytes)[Size]) {
    return {reinterpret_cast<const char*>(bytes), Size};
}

const std::array<CarriedFile, 10> Scripts{{
    {"prepare.py", Text(PrepareScript)},
    {"link_libc.py", Text(LinkLibcScript)},
    {"link_modules.py", Text(LinkModulesScript)},
    {"launch_env.py", Text(LaunchEnvScript)},
    {"patches.py", Text(PatchesScript)},
    {"mods.py", Text(ModsScript)},
    {"graphics_options.py", Text(GraphicsOptionsScript)},
    {"save_backup.py", Text(SaveBackupScript)},
    {"auto_tune.py", Text(AutoTuneScript)},
    {"find_game.py", Text(FindGameScript)},
}};

} // namespace

std::span<const CarriedFile> carried_scripts() {
    return Scripts;
}

std::string_view carried_patch_file() {
    return Text(MainPatchFile);
}

std::string_view carried_icon_png() {
    return Text(IconPng);
}

} // namespace Launcher::runner

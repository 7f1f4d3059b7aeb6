// The files the launcher carries inside its own executable, compiled in at
// build time from launcher/scripts/ and the generated icon.
#pragma once

#include <span>
#include <string_view>

namespace Launcher::runner {

struct CarriedFile {
    std::string_view name;
    std::string_view content;
};

// The name the main patch file is written under.
inline constexpr std::string_view MainPatchFileName = "Skarvald_III_Remastered.xml";

// The ten launch scripts, in the order they are written out.
std::span<const CarriedFile> carried_scripts();

// The main patch file's text.
std::string_view carried_patch_file();

// The launcher icon: a 512x512 RGBA PNG image.
std::string_view carried_icon_png();

} // namespace Launcher::runner

// Where LD_PRELOAD takes the input preload library from. The loader splits
// LD_PRELOAD at spaces and colons, so a library whose path holds either is
// copied to a private folder of the user first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Launcher::runner {

// The places a copy of the library may go, in the order tried.
struct PreloadCopyPlaces {
    std::optional<std::string> xdg_runtime_dir; // XDG_RUNTIME_DIR, when set
    std::filesystem::path shared_temp = "/tmp"; // gets a folder of the user's own
    std::optional<std::string> home;            // HOME, for $HOME/.local/share/zyrn
};

// The places from this process's environment.
PreloadCopyPlaces preload_copy_places();

// <base>/bin/lib/libzyrninput.so when its path can stand in LD_PRELOAD; when
// it cannot, a fresh copy (or, failing that, a link) named zyrn_libinput.so
// in the first usable place, else the library's own path. A place is usable
// when its path is absolute and free of spaces and colons, and it is a real
// folder of this user that nobody else can write to. Nothing when the base
// folder holds no library.
std::optional<std::filesystem::path> preload_library_path(const std::filesystem::path& base);

// The same with the places given.
std::optional<std::filesystem::path> preload_library_path(const std::filesystem::path& base,
                                                          const PreloadCopyPlaces& places);

} // namespace Launcher::runner

#include "updater/shader_archive.h"

#include <array>

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/child_process.h"
#include "platform/private_folder.h"
#include "platform/unique_fd.h"
#include "text/lines.h"

namespace Launcher::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view UnpackFailed = "Shader arşivi açılamadı (tar veya 7z aracı bulunamadı).";

std::string Refusal(std::string_view member) {
    return fmt::format("Shader arşivi reddedildi (güvenli olmayan üye): {}", member);
}

// A member name that would land outside the folder it is unpacked into.
bool EscapingName(std::string_view name) {
    if (name.starts_with('/')) {
        return true;
    }
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") {
            return true;
        }
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    }
    return false;
}

// The first unsafe member of tar's long listing, which it prints as it
// unpacks: "-rw-r--r-- owner/group size date time name" per member, and
// "drwxr-xr-x  Creating directory: name" for a parent folder it makes itself.
// tar skips members with ".." and fails for them; this also refuses absolute
// names, which tar would quietly make relative, and every type but folders
// and regular files.
std::optional<std::string> UnsafeListedMember(std::string_view listing) {
    constexpr int FieldsBeforeName = 5;
    constexpr std::string_view ImpliedFolder = "Creating directory: ";
    for (const std::string_view line : Text::SplitLines(listing)) {
        std::size_t position = line.find(' ');
        const std::size_t rest = line.find_first_not_of(' ', position);
        if (rest != std::string_view::npos && line.substr(rest).starts_with(ImpliedFolder)) {
            position = rest + ImpliedFolder.size() - 1;
        } else {
            for (int field = 1; field < FieldsBeforeName && position != std::string_view::npos;
                 ++field) {
                position = line.find_first_not_of(' ', position);
                position = position == std::string_view::npos ? position : line.find(' ', position);
            }
        }
        if (position == std::string_view::npos || position + 1 >= line.size()) {
            return std::string{line};
        }
        const std::string_view name = line.substr(position + 1);
        if ((line[0] != '-' && line[0] != 'd') || EscapingName(name)) {
            return std::string{name};
        }
    }
    return std::nullopt;
}

// The first entry below `folder` that is neither a folder nor a regular file
// (links are not followed), as a path relative to it.
std::optional<std::string> UnsafeEntry(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry{folder, error}, end; entry != end;
         entry.increment(error)) {
        if (error) {
            return folder.string();
        }
        const fs::file_type type = entry->symlink_status(error).type();
        if (type != fs::file_type::directory && type != fs::file_type::regular) {
            return entry->path().lexically_relative(folder).string();
        }
    }
    return error ? std::optional{folder.string()} : std::nullopt;
}

// Unpacks with tar into `folder`; its long listing when tar succeeds. The
// listing goes to a memory file rather than a pipe: one wake-up per member
// would cost more than tar's whole run.
std::optional<std::string> UnpackWithTar(const fs::path& archive, const fs::path& folder) {
    const Platform::UniqueFd listing{::memfd_create("tar-listing", MFD_CLOEXEC)};
    if (!listing.Valid()) {
        return std::nullopt;
    }
    Platform::Command tar{.program = "tar",
                          .args = {"-xvvf", archive.string(), "-C", folder.string()},
                          // The listing is read: keep its words and dates in one form.
                          .env_changes = {{"LC_ALL", "C"}}};
    tar.stdin_stream = Platform::Stream::Null();
    tar.stdout_stream = Platform::Stream::File(listing.Get());
    if (!Platform::RunToEnd(tar).Success()) {
        return std::nullopt;
    }
    std::string text;
    std::array<char, 1 << 16> chunk{};
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(listing.Get(), chunk.data(), chunk.size(), offset);
        if (got <= 0) {
            return got == 0 ? std::optional{std::move(text)} : std::nullopt;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
        offset += got;
    }
}

// Moves everything below `from` into `to`: a folder missing there moves
// whole, one present is merged into, a file replaces the one there.
std::error_code MoveInto(const fs::path& from, const fs::path& to) {
    std::error_code error;
    for (fs::directory_iterator entry{from, error}, end; !error && entry != end;
         entry.increment(error)) {
        const fs::path target = to / entry->path().filename();
        const bool folder = entry->symlink_status(error).type() == fs::file_type::directory;
        if (folder && fs::is_directory(target, error)) {
            error = MoveInto(entry->path(), target);
        } else {
            error.clear();
            fs::rename(entry->path(), target, error);
        }
        if (error) {
            return error;
        }
    }
    return error;
}

} // namespace

std::optional<std::string> install_shader_archive(const fs::path& archive, const fs::path& cache) {
    std::optional<Platform::PrivateFolder> staging;
    staging.emplace(cache, ".staging-");
    const std::optional<std::string> listing =
        staging->path.empty() ? std::nullopt : UnpackWithTar(archive, staging->path);
    if (listing) {
        if (auto member = UnsafeListedMember(*listing)) {
            return Refusal(*member);
        }
    } else {
        // Whatever tar left is dropped: 7z starts from an empty folder.
        staging.emplace(cache, ".staging-");
        Platform::Command seven_zip{
            .program = "7z", .args = {"x", archive.string(), "-o" + staging->path.string(), "-y"}};
        seven_zip.stdin_stream = Platform::Stream::Null();
        if (staging->path.empty() || !Platform::RunToEnd(seven_zip).Success()) {
            return std::string{UnpackFailed};
        }
    }
    if (auto member = UnsafeEntry(staging->path)) {
        return Refusal(*member);
    }
    if (const std::error_code error = MoveInto(staging->path, cache)) {
        return fmt::format("Shader önbelleği yerleştirilemedi: {}", error.message());
    }
    return std::nullopt;
}

} // namespace Launcher::updater

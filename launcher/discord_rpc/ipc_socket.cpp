/*
 * Looks through candidate folders for a listening Unix socket, checks that its owner is this user
 * and greets it before handing it over. find_ipc_socket builds the folder list from the
 * environment, FindIpcSocketIn walks folders and names until Connect succeeds, and GreetIpcSocket
 * writes the handshake and drains the reply. Ownership of the descriptor moves along in a
 * UniqueFd. The order of folders and names decides which client is used when several are running.
 */
#include "discord_rpc/ipc_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "discord_rpc/ipc_frames.h"
#include "discord_rpc/presence_constants.h"
#include "text/unicode.h"

namespace Launcher::discord_rpc {
namespace {

using Platform::UniqueFd;

// Bounds each single socket call, not a whole transfer: ReadExactly waits anew after every chunk
// it receives.
constexpr timeval SocketTimeout{.tv_sec = 0, .tv_usec = 500'000};
constexpr std::size_t ReplyHeaderBytes = 8;
constexpr std::uint32_t MaxSkippedReplyBytes = 65535;
constexpr int DiscordSocketCount = 10;
constexpr std::string_view DiscordSocketPrefix = "discord-ipc-";
constexpr std::string_view VesktopSocketName = "vesktop-ipc";

std::optional<std::filesystem::path> UsableVariable(const char* value) {
    // The null test must come first, as the other two read the text.
    if (value == nullptr || *value == '\0' || !Text::IsValidUtf8(value)) {
        return std::nullopt;
    }
    return std::filesystem::path{value};
}

std::vector<std::string> SocketNames() {
    std::vector<std::string> names;
    for (int number = 0; number < DiscordSocketCount; ++number) {
        names.push_back(std::string{DiscordSocketPrefix} + std::to_string(number));
    }
    names.emplace_back(VesktopSocketName);
    return names;
}

void SetTimeouts(int socket) {
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &SocketTimeout, sizeof(SocketTimeout));
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &SocketTimeout, sizeof(SocketTimeout));
}

// Needs a connected socket, since the kernel records the listener's credentials for the
// connection. The size check makes sure the whole structure was filled before its uid is compared.
bool PeerIsThisUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof(peer) && peer.uid == ::geteuid();
}

// A connected stream socket to the path when something of this user listens
// there.
std::optional<UniqueFd> Connect(const std::filesystem::path& path) {
    struct stat info {};
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    const std::string& name = path.native();
    // A missing path is skipped before any socket is made. The comparison is >= because the
    // terminating zero must fit too: with Linux's 108-byte sun_path, the longest usable name has
    // 107 bytes.
    if (::stat(name.c_str(), &info) != 0 || name.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    UniqueFd socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (!socket.Valid()) {
        return std::nullopt;
    }
    // Set before connecting too, so that a listener whose queue is full
    // cannot hold the worker.
    SetTimeouts(socket.Get());
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        !PeerIsThisUser(socket.Get())) {
        return std::nullopt;
    }
    return socket;
}

// False when the socket fails, closes or the time-out passes first.
bool ReadExactly(int socket, char* into, std::size_t bytes) {
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = ::recv(socket, into + done, bytes - done, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed the stream; a negative result includes the receive time-out.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads in pieces so that the buffer stays small: 65535 bytes take 15 full pieces of 4096 and one
// of 4095. A failed read ends it quietly, and the caller keeps the socket.
void SkipBytes(int socket, std::size_t bytes) {
    std::array<char, 4096> sink{};
    while (bytes > 0) {
        const std::size_t part = std::min(sink.size(), bytes);
        if (!ReadExactly(socket, sink.data(), part)) {
            return;
        }
        bytes -= part;
    }
}

// Takes the highest byte first, so 2C 01 00 00 gives 300. The cast to an unsigned byte keeps a
// char of 0x80 or more from being sign-extended into the upper bits.
std::uint32_t LittleEndian32(const char* bytes) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
    }
    return value;
}

} // namespace

// Does not test whether a folder exists; Connect's stat rejects missing paths later. With both
// variables usable there are ten folders, with neither only the two under /tmp.
std::vector<std::filesystem::path> IpcSocketDirectories(const char* runtime_dir, const char* home) {
    const std::string discord{DiscordFlatpakId};
    const std::string vesktop{VesktopFlatpakId};
    std::vector<std::filesystem::path> dirs;
    if (const auto runtime = UsableVariable(runtime_dir)) {
        dirs.push_back(*runtime);
        dirs.push_back(*runtime / ("app/" + discord));
        dirs.push_back(*runtime / ("app/" + vesktop));
        dirs.push_back(*runtime / (".flatpak/" + vesktop + "/xdg-run"));
        dirs.push_back(*runtime / (".flatpak/" + discord + "/xdg-run"));
        dirs.push_back(*runtime / "snap.discord");
    }
    if (const auto home_dir = UsableVariable(home)) {
        dirs.push_back(*home_dir / (".var/app/" + discord + "/data"));
        dirs.push_back(*home_dir / (".var/app/" + vesktop + "/data"));
    }
    dirs.emplace_back("/tmp");
    dirs.push_back("/tmp/app/" + discord);
    return dirs;
}

std::optional<UniqueFd> FindIpcSocketIn(std::span<const std::filesystem::path> dirs,
                                        std::string_view application_id) {
    // Made per look-up: the worker thread is detached and may still look
    // while the process exits, when a static would already be destroyed.
    const std::vector<std::string> names = SocketNames();
    // All names are tried in one folder before the next, so "vesktop-ipc" in the first folder wins
    // over "discord-ipc-0" in the second.
    for (const auto& dir : dirs) {
        for (const auto& name : names) {
            if (auto socket = Connect(dir / name)) {
                return GreetIpcSocket(std::move(*socket), application_id);
            }
        }
    }
    return std::nullopt;
}

std::optional<UniqueFd> find_ipc_socket(std::string_view application_id) {
    const auto dirs = IpcSocketDirectories(std::getenv("XDG_RUNTIME_DIR"), std::getenv("HOME"));
    return FindIpcSocketIn(dirs, application_id);
}

std::optional<UniqueFd> GreetIpcSocket(UniqueFd socket, std::string_view application_id) {
    // Repeated here because this function also accepts sockets that did not come from Connect.
    SetTimeouts(socket.Get());
    if (send_handshake(socket.Get(), application_id)) {
        return std::nullopt;
    }
    // The reply is only skipped: nothing in it changes what is sent.
    std::array<char, ReplyHeaderBytes> header{};
    // A missing or short reply does not fail the greeting. The length sits at offset 4, after the
    // opcode, which is ignored.
    if (ReadExactly(socket.Get(), header.data(), header.size())) {
        const std::uint32_t length = LittleEndian32(header.data() + 4);
        // A length of 0 leaves no body to wait for, and the upper limit bounds how much is read
        // for one greeting.
        if (length >= 1 && length <= MaxSkippedReplyBytes) {
            SkipBytes(socket.Get(), length);
        }
    }
    return socket;
}

} // namespace Launcher::discord_rpc

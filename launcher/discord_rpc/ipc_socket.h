// Finding the chat client's rich-presence socket: the folders and names it
// may use, the connection, and the greeting that starts every connection.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace Launcher::discord_rpc {

// The folders to search, in order, from the values of XDG_RUNTIME_DIR and
// HOME (null when unset; an empty or non-UTF-8 value counts as unset), the
// shared temporary folder always last.
std::vector<std::filesystem::path> IpcSocketDirectories(const char* runtime_dir, const char* home);

// Tries "discord-ipc-0" to "discord-ipc-9", then "vesktop-ipc", in each
// folder in order, and greets the first socket that accepts a connection and
// is run by this user. Sockets of other users are closed and the search goes
// on, since anyone may listen in the shared temporary folder. A greeting
// that cannot be written ends the search without a connection.
std::optional<Platform::UniqueFd> FindIpcSocketIn(std::span<const std::filesystem::path> dirs,
                                                  std::string_view application_id);

// The same over the folders of this process's environment.
std::optional<Platform::UniqueFd> find_ipc_socket(std::string_view application_id);

// Sets the 500 ms time-outs, writes the handshake and skips the reply (its
// header and a body of 1 to 65535 bytes; a reply that does not come in time
// is let go). Nothing when the handshake cannot be written.
std::optional<Platform::UniqueFd> GreetIpcSocket(Platform::UniqueFd socket,
                                                 std::string_view application_id);

} // namespace Launcher::discord_rpc

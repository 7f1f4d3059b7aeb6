// The frames the launcher writes to the chat client's rich-presence socket:
// an 8-byte header (opcode and payload length, little-endian 32-bit) and a
// compact UTF-8 JSON payload whose object keys are in ascending byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "discord_rpc/presence_command.h"

namespace Launcher::discord_rpc {

enum class IpcOpcode : std::uint32_t {
    Handshake = 0,
    Frame = 1,
};

// {"client_id":<application id>,"v":1}
std::string HandshakePayload(std::string_view application_id);

// The SET_ACTIVITY command for this process; a null activity clears the
// client's. Text that is not UTF-8 is written with U+FFFD in its place.
std::string SetActivityPayload(const PresenceState* activity, std::int64_t pid,
                               std::uint64_t nonce);

// Writes the opcode, the length and the payload, each with one write that
// must take all its bytes; the first that fails ends the frame with its
// error. A vanished reader gives EPIPE, never SIGPIPE.
std::error_code WriteFrame(int socket, IpcOpcode opcode, std::string_view payload);

std::error_code send_handshake(int socket, std::string_view application_id);

// One SET_ACTIVITY frame with the activity, carrying `nonce`.
std::error_code send_set_activity(int socket, const PresenceState& activity, std::uint64_t nonce);

// One SET_ACTIVITY frame whose activity is null.
std::error_code send_clear_activity(int socket, std::uint64_t nonce);

} // namespace Launcher::discord_rpc

/*
 * Turns activities and the handshake into JSON text and writes them to an already connected
 * socket. The send_ functions pair a payload builder with an opcode and hand both to WriteFrame,
 * which passes opcode, length and payload to SendAll in that order. No state is kept between
 * calls: the caller supplies the nonce and sends the handshake before any activity.
 */
#include "discord_rpc/ipc_frames.h"

#include <array>
#include <cerrno>
#include <limits>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

namespace Launcher::discord_rpc {
namespace {

using Json = nlohmann::json;

// Compact, keys in byte order (nlohmann's object is a std::map), UTF-8 left
// unescaped, bad bytes replaced rather than thrown on.
std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Absent optionals are left out instead of being written as null, while details and state are
// written even when empty.
Json ActivityJson(const PresenceState& activity) {
    Json object = Json::object();
    object["details"] = activity.details;
    object["state"] = activity.state;
    if (activity.start) {
        // An inner list that starts with a string makes nlohmann build an object, here {"start":
        // n}, not an array.
        object["timestamps"] = Json{{"start", *activity.start}};
    }
    Json assets = Json::object();
    const auto add = [&assets](const char* key, const std::optional<std::string>& value) {
        if (value) {
            assets[key] = *value;
        }
    };
    add("large_image", activity.large_image);
    add("large_text", activity.large_text);
    add("small_image", activity.small_image);
    add("small_text", activity.small_text);
    if (!assets.empty()) {
        object["assets"] = std::move(assets);
    }
    return object;
}

// Shifts make the result independent of the host's byte order: 300 (0x12C) gives 2C 01 00 00.
std::array<char, 4> LittleEndian(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// A stream socket may take only part of the bytes, so the rest is offered again. A passed send
// time-out arrives here as an errno value and ends the loop.
std::error_code SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::system_category()};
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

} // namespace

std::string HandshakePayload(std::string_view application_id) {
    return Dump(Json{{"client_id", application_id}, {"v", 1}});
}

std::string SetActivityPayload(const PresenceState* activity, std::int64_t pid,
                               std::uint64_t nonce) {
    // A default Json is null, so clearing writes "activity":null explicitly.
    const Json args{{"pid", pid}, {"activity", activity ? ActivityJson(*activity) : Json()}};
    return Dump(Json{{"cmd", "SET_ACTIVITY"}, {"args", args}, {"nonce", std::to_string(nonce)}});
}

std::error_code WriteFrame(int socket, IpcOpcode opcode, std::string_view payload) {
    // The length field has 32 bits; a longer payload is refused before anything is written, since
    // the cast below would cut its size.
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
        return std::make_error_code(std::errc::message_size);
    }
    const auto opcode_bytes = LittleEndian(static_cast<std::uint32_t>(opcode));
    const auto length_bytes = LittleEndian(static_cast<std::uint32_t>(payload.size()));
    for (const std::string_view part :
         {std::string_view{opcode_bytes.data(), opcode_bytes.size()},
          std::string_view{length_bytes.data(), length_bytes.size()}, payload}) {
        // Earlier parts may already be on the stream here, so an error does not mean that nothing
        // was sent.
        if (const std::error_code error = SendAll(socket, part)) {
            return error;
        }
    }
    return {};
}

std::error_code send_handshake(int socket, std::string_view application_id) {
    return WriteFrame(socket, IpcOpcode::Handshake, HandshakePayload(application_id));
}

std::error_code send_set_activity(int socket, const PresenceState& activity, std::uint64_t nonce) {
    return WriteFrame(socket, IpcOpcode::Frame, SetActivityPayload(&activity, ::getpid(), nonce));
}

std::error_code send_clear_activity(int socket, std::uint64_t nonce) {
    return WriteFrame(socket, IpcOpcode::Frame, SetActivityPayload(nullptr, ::getpid(), nonce));
}

} // namespace Launcher::discord_rpc

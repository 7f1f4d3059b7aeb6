// A channel that carries one message from a worker thread to the thread that
// started it. The receiver polls without waiting (the window does so once a
// frame) or waits; a sender whose receiver is gone sends into nothing.
#pragma once

#include <optional>
#include <utility>

#include "platform/channel.h"

namespace Launcher::Platform {

template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(ChannelSender<T> sender_) : sender{std::move(sender_)} {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // Delivers the message and uses the sender up. False when the receiver
    // has been dropped; the message is then lost.
    bool Send(T message) && {
        const ChannelSender<T> taken = std::move(sender);
        return taken.Send(std::move(message));
    }

private:
    ChannelSender<T> sender;
};

template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(ChannelReceiver<T> receiver_) : receiver{std::move(receiver_)} {}

    // The message when it has arrived, without waiting. It is handed out once.
    std::optional<T> TryReceive() { return receiver.TryReceive(); }

    // Waits for the message; nothing when the sender was dropped without
    // sending (or the message was already taken).
    std::optional<T> Receive() { return receiver.Receive(); }

private:
    ChannelReceiver<T> receiver;
};

// A connected sender and receiver.
template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> MakeOneShotChannel() {
    auto [sender, receiver] = MakeChannel<T>();
    return {OneShotSender<T>{std::move(sender)}, OneShotReceiver<T>{std::move(receiver)}};
}

} // namespace Launcher::Platform

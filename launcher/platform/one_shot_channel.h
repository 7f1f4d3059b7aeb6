// A channel that carries one message from a worker thread to the thread that
// started it. The receiver polls without waiting (the window does so once a
// frame) or waits; a sender whose receiver is gone sends into nothing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Launcher::Platform {

namespace Detail {
template <typename T>
struct OneShotState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<T> message;    // guarded by mutex
    bool sender_gone = false;    // guarded by mutex
    bool receiver_gone = false;  // guarded by mutex
};
} // namespace Detail

template <typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<Detail::OneShotState<T>> state_)
        : state{std::move(state_)} {}
    ~OneShotSender() { Close(); }
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            Close();
            state = std::move(other.state);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // Delivers the message and uses the sender up. False when the receiver
    // has been dropped; the message is then lost.
    bool Send(T message) && {
        const auto taken = std::move(state);
        if (!taken) {
            return false;
        }
        std::scoped_lock lock{taken->mutex};
        taken->sender_gone = true;
        if (taken->receiver_gone) {
            return false;
        }
        taken->message.emplace(std::move(message));
        taken->arrived.notify_all();
        return true;
    }

private:
    void Close() {
        if (!state) {
            return;
        }
        const auto held = std::move(state);
        std::scoped_lock lock{held->mutex};
        held->sender_gone = true;
        held->arrived.notify_all();
    }

    std::shared_ptr<Detail::OneShotState<T>> state;
};

template <typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<Detail::OneShotState<T>> state_)
        : state{std::move(state_)} {}
    ~OneShotReceiver() { Close(); }
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            Close();
            state = std::move(other.state);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;

    // The message when it has arrived, without waiting. It is handed out once.
    std::optional<T> TryReceive() {
        if (!state) {
            return std::nullopt;
        }
        std::scoped_lock lock{state->mutex};
        return std::exchange(state->message, std::nullopt);
    }

    // Waits for the message; nothing when the sender was dropped without
    // sending (or the message was already taken).
    std::optional<T> Receive() {
        if (!state) {
            return std::nullopt;
        }
        std::unique_lock lock{state->mutex};
        state->arrived.wait(lock, [this] { return state->message || state->sender_gone; });
        return std::exchange(state->message, std::nullopt);
    }

private:
    void Close() {
        if (!state) {
            return;
        }
        const auto held = std::move(state);
        std::scoped_lock lock{held->mutex};
        held->receiver_gone = true;
        held->message.reset();
    }

    std::shared_ptr<Detail::OneShotState<T>> state;
};

// A connected sender and receiver.
template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> MakeOneShotChannel() {
    auto state = std::make_shared<Detail::OneShotState<T>>();
    return {OneShotSender<T>{state}, OneShotReceiver<T>{state}};
}

} // namespace Launcher::Platform

// An unbounded channel that carries any number of messages from one or more
// sending threads to one receiving thread. Sending never blocks. The receiver
// polls without waiting (the window does so once a frame) or waits with a time
// limit; a send into a dropped receiver is ignored and reported as false.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Launcher::Platform {

namespace Detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;        // guarded by mutex
    std::size_t senders = 0;    // guarded by mutex
    bool receiver_gone = false; // guarded by mutex
};
} // namespace Detail

// A sending end. Copies are further senders of the same channel; the channel
// closes when the last of them is dropped.
template <typename T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<Detail::ChannelState<T>> state_)
        : state{std::move(state_)} {
        Join();
    }
    ~ChannelSender() { Leave(); }
    ChannelSender(const ChannelSender& other) : state{other.state} { Join(); }
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) {
            Leave();
            state = other.state;
            Join();
        }
        return *this;
    }
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            Leave();
            state = std::move(other.state);
        }
        return *this;
    }

    // Queues the message. False when the receiver has been dropped; the
    // message is then lost.
    bool Send(T message) const {
        if (!state) {
            return false;
        }
        std::scoped_lock lock{state->mutex};
        if (state->receiver_gone) {
            return false;
        }
        state->queue.push_back(std::move(message));
        state->arrived.notify_one();
        return true;
    }

private:
    void Join() {
        if (state) {
            std::scoped_lock lock{state->mutex};
            ++state->senders;
        }
    }
    void Leave() {
        if (!state) {
            return;
        }
        const auto held = std::move(state);
        std::scoped_lock lock{held->mutex};
        if (--held->senders == 0) {
            held->arrived.notify_all();
        }
    }

    std::shared_ptr<Detail::ChannelState<T>> state;
};

template <typename T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<Detail::ChannelState<T>> state_)
        : state{std::move(state_)} {}
    ~ChannelReceiver() { Close(); }
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            Close();
            state = std::move(other.state);
        }
        return *this;
    }
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;

    // The oldest queued message, without waiting.
    std::optional<T> TryReceive() {
        if (!state) {
            return std::nullopt;
        }
        std::scoped_lock lock{state->mutex};
        return TakeLocked();
    }

    // Waits for a message; nothing once the channel is closed.
    std::optional<T> Receive() {
        if (!state) {
            return std::nullopt;
        }
        std::unique_lock lock{state->mutex};
        state->arrived.wait(lock, [this] { return !state->queue.empty() || state->senders == 0; });
        return TakeLocked();
    }

    // Waits up to `timeout` for a message. Nothing when the time ran out or
    // the channel is closed; Closed() tells the two apart.
    std::optional<T> ReceiveFor(std::chrono::nanoseconds timeout) {
        if (!state) {
            return std::nullopt;
        }
        std::unique_lock lock{state->mutex};
        state->arrived.wait_for(lock, timeout,
                                [this] { return !state->queue.empty() || state->senders == 0; });
        return TakeLocked();
    }

    // True when every sender is gone and every message has been taken:
    // nothing will arrive any more.
    bool Closed() const {
        if (!state) {
            return true;
        }
        std::scoped_lock lock{state->mutex};
        return state->senders == 0 && state->queue.empty();
    }

private:
    std::optional<T> TakeLocked() {
        if (state->queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> message{std::move(state->queue.front())};
        state->queue.pop_front();
        return message;
    }

    void Close() {
        if (!state) {
            return;
        }
        const auto held = std::move(state);
        std::scoped_lock lock{held->mutex};
        held->receiver_gone = true;
        held->queue.clear();
    }

    std::shared_ptr<Detail::ChannelState<T>> state;
};

// A connected sender and receiver.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> MakeChannel() {
    auto state = std::make_shared<Detail::ChannelState<T>>();
    return {ChannelSender<T>{state}, ChannelReceiver<T>{state}};
}

} // namespace Launcher::Platform

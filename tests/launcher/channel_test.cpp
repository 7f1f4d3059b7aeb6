/*
 * Exercises both ends of the channel that MakeChannel returns: order per sender, refusal once the
 * receiver is gone, and closing. Messages go from one or two senders to a single receiver, and an
 * end is dropped by moving it into a short-lived object or a thread's lambda. An empty result from
 * a receive can mean a timeout as well as a closed channel, so the tests ask Closed() to tell the
 * two apart.
 */
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/channel.h"

namespace {

using namespace std::chrono_literals;
using Launcher::Platform::MakeChannel;

TEST(Channel, CarriesEveryMessageOfEachSenderInOrder) {
    auto [sender, receiver] = MakeChannel<int>();
    constexpr int PerSender = 10000;
    std::thread first{[sender = sender] {
        for (int i = 0; i < PerSender; ++i) {
            EXPECT_TRUE(sender.Send(i));
        }
    }};
    std::thread second{[sender = std::move(sender)] {
        for (int i = 0; i < PerSender; ++i) {
            EXPECT_TRUE(sender.Send(PerSender + i));
        }
    }};
    // The first thread sends 0 to 9999 and the second 10000 to 19999, so a value tells its sender,
    // and each counter holds the value due next from one of them.
    int next_of_first = 0;
    int next_of_second = PerSender;
    while (auto message = receiver.ReceiveFor(10s)) {
        int& next = *message < PerSender ? next_of_first : next_of_second;
        EXPECT_EQ(*message, next);
        ++next;
    }
    first.join();
    second.join();
    EXPECT_TRUE(receiver.Closed());
    EXPECT_EQ(next_of_first, PerSender);
    EXPECT_EQ(next_of_second, 2 * PerSender);
}

TEST(Channel, TryReceiveNeverWaits) {
    auto [sender, receiver] = MakeChannel<std::string>();
    EXPECT_EQ(receiver.TryReceive(), std::nullopt);
    EXPECT_TRUE(sender.Send("one"));
    EXPECT_TRUE(sender.Send("two"));
    EXPECT_EQ(receiver.TryReceive(), "one");
    EXPECT_EQ(receiver.TryReceive(), "two");
    EXPECT_EQ(receiver.TryReceive(), std::nullopt);
    EXPECT_FALSE(receiver.Closed());
}

TEST(Channel, SendIntoDroppedReceiverIsRefused) {
    auto [sender, receiver] = MakeChannel<int>();
    EXPECT_TRUE(sender.Send(1));
    { const auto dropped = std::move(receiver); }
    EXPECT_FALSE(sender.Send(2));
}

TEST(Channel, ClosesWhenTheLastSenderIsGoneAndTheQueueIsEmpty) {
    auto [sender, receiver] = MakeChannel<int>();
    auto copy = sender;
    { const auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.ReceiveFor(1ms), std::nullopt);
    EXPECT_FALSE(receiver.Closed()) << "a copy still sends";
    EXPECT_TRUE(copy.Send(7));
    { const auto dropped = std::move(copy); }
    EXPECT_FALSE(receiver.Closed()) << "a message is still queued";
    EXPECT_EQ(receiver.ReceiveFor(1ms), 7);
    EXPECT_TRUE(receiver.Closed());
}

TEST(Channel, WaitingReceiverWakesWhenTheSenderGoes) {
    auto [sender, receiver] = MakeChannel<int>();
    std::thread worker{[sender = std::move(sender)] { std::this_thread::sleep_for(20ms); }};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.ReceiveFor(60s), std::nullopt);
    // The worker owns the sender and ends after about 20 ms; returning within 30 s of a 60 s wait
    // shows that closing woke the receiver, not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    EXPECT_TRUE(receiver.Closed());
    worker.join();
}

} // namespace

/*
 * Holds event queues in a table by handle and carries events from registration through triggering
 * to the threads that wait for them. The functions that add, trigger, remove or wait look a queue
 * up with GetEqueue and then call its methods. AddEvent stores a record and arms a timer where
 * needed, TriggerEvent marks the record and signals, and WaitForEvents copies marked records out.
 * Timer expiries come back by handle, so one that arrives after its queue was deleted finds
 * nothing. High-resolution timers up to SmallTimerLimitNs get no Asio timer and are timed by the
 * waiting thread.
 */
#include "core/libraries/kernel/equeue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Kernel {

struct EqueueTimer {
    explicit EqueueTimer(std::chrono::steady_clock::time_point expiry)
        : timer{io_context, expiry} {}
    boost::asio::steady_timer timer;
};

// Defined here because EqueueTimer is complete only in this file; code that sees just the forward
// declaration can still destroy an EqueueTimerPtr.
void EqueueTimerDeleter::operator()(EqueueTimer* timer) const {
    delete timer;
}

namespace {

using Filter = OrbisKernelEvent::Filter;
using Clock = std::chrono::steady_clock;

// sceKernelCreateEqueue and posix_kqueue draw their handles from one counter starting here, so
// both kinds share the table without clashing.
constexpr s32 FirstEqueueHandle = 0x40000;
constexpr std::size_t MaxQueueNameBytes = 32;
constexpr s64 NanosPerSecond = 1'000'000'000;
constexpr s64 NanosPerMilli = 1'000'000;
constexpr s64 NanosPerMicro = 1'000;
// High-resolution timers up to this span are polled by the waiting thread.
constexpr s64 SmallTimerLimitNs = 1'199'999;
// 2^64 / 10^9, rounded down: nanoseconds to 2^-64 second units.
constexpr u64 BintimeUnitsPerNano = 18446744073ull;
// A period below the service thread's resolution would re-arm at an expiry
// already passed and keep the thread busy; it runs at this period instead.
constexpr s64 MinTimerPeriodNs = NanosPerMilli;
constexpr u64 VideoOutNoCountIdent = 0xFE;
constexpr u64 VideoOutCountMax = 15;
constexpr int BsdEbadf = 9;
constexpr int BsdEnoent = 2;
constexpr int BsdEnomem = 12;
constexpr int BsdEfault = 14;

// HrTimerIntervalNs copies these 16 bytes raw from the address in the event data, so the order and
// size of the fields are part of the interface.
struct Bintime {
    s64 seconds;
    u64 fraction; // units of 2^-64 second
};

s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

Clock::time_point TimePoint(s64 ns) {
    return Clock::time_point{std::chrono::nanoseconds{ns}};
}

// Uses the upper 32 bits of the fraction, so the product with 10^9 fits in 64 bits. A fraction of
// 2^63 gives upper = 2^31 and 500,000,000 ns. Half a second built with BintimeUnitsPerNano falls
// just below 2^63, gives upper = 2^31 - 1 and comes back as 499,999,999 ns.
s64 BintimeToNs(const Bintime& time) {
    const u64 upper = time.fraction >> 32;
    return time.seconds * NanosPerSecond +
           static_cast<s64>((upper * static_cast<u64>(NanosPerSecond)) >> 32);
}

// For HrTimer events data is the address of a Bintime, not a number of nanoseconds, and it must
// still be readable during the call. Address 0 gives interval 0.
s64 HrTimerIntervalNs(u64 data) {
    if (data == 0) {
        return 0;
    }
    Bintime time;
    std::memcpy(&time, reinterpret_cast<const void*>(data), sizeof(time));
    return BintimeToNs(time);
}

std::mutex g_table_lock;
std::unordered_map<s32, std::shared_ptr<EqueueInternal>> g_equeue_table; // guarded by g_table_lock
std::atomic<s32> g_next_equeue_handle{FirstEqueueHandle};

std::shared_ptr<EqueueInternal> CreateQueue(std::string name, s32 handle) {
    auto queue = std::make_shared<EqueueInternal>(handle, std::move(name));
    std::scoped_lock lock{g_table_lock};
    g_equeue_table.emplace(handle, queue);
    return queue;
}

void SetGameErrno(int error) {
    *__Error() = error;
}

void TimerCallbackImpl(s64 handle, const OrbisKernelEvent& event);

// Marks the event without re-arming it, unlike TimerCallbackImpl, so an HrTimer expires once per
// arming. If the queue or event has gone meanwhile, nothing is marked.
void HrTimerCallback(s64 handle, const OrbisKernelEvent& event) {
    if (const auto queue = GetEqueue(handle)) {
        queue->TriggerEvent(event.ident, Filter::HrTimer, event.udata);
    }
}

} // namespace

EqueueInternal::EqueueInternal(s64 handle_, std::string name_)
    : handle{handle_}, name{std::move(name_)} {}

EqueueInternal::~EqueueInternal() = default;

// The caller holds mutex. The pointer leads into the vector, so it is good only until the lock is
// released or events gains or loses an element. AddEvent keeps one entry per ident and filter, so
// the first match is the only one.
EqueueEvent* EqueueInternal::FindLocked(u64 ident, s16 filter) {
    const auto it = std::ranges::find_if(events, [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
    return it != events.end() ? &*it : nullptr;
}

bool EqueueInternal::AddEvent(EqueueEvent& event) {
    const u64 ident = event.event.ident;
    const s16 filter = event.event.filter;
    {
        // This block must end before ScheduleEvent is called, which locks the same non-recursive
        // mutex.
        std::scoped_lock lock{mutex};
        event.time_added = NowNs();
        if (filter == Filter::Timer) {
            event.timer_interval = static_cast<s64>(event.event.data) * NanosPerMilli;
        } else if (filter == Filter::HrTimer) {
            event.timer_interval = HrTimerIntervalNs(event.event.data);
        }
        // The entry keeps its flags, data and triggered state, and its running timer is left
        // alone; a Timer uses the new interval when its callback next re-arms it.
        if (EqueueEvent* existing = FindLocked(ident, filter)) {
            existing->timer_interval = event.timer_interval;
            existing->event.udata = event.event.udata;
            return true;
        }
        // For timers data held the interval or an address until here. From now on it carries what
        // TriggerEvent reports, so it has to start at 0; otherwise an HrTimer would count up from
        // a pointer.
        event.event.data = 0;
        event.event.flags &= ~OrbisKernelEvent::Add;
        // Events other than User are reset once reported. A User event is reset only if its adder
        // set Clear; otherwise it stays triggered.
        if (filter != Filter::User) {
            event.event.flags |= OrbisKernelEvent::Clear;
        }
        events.push_back(std::move(event));
    }
    switch (filter) {
    case Filter::Timer:
        // ScheduleEvent looks the event up again, so this is false if another thread removed it
        // after the unlock above.
        return ScheduleEvent(ident, Filter::Timer, TimerCallbackImpl);
    case Filter::HrTimer:
        return ScheduleEvent(ident, Filter::HrTimer, HrTimerCallback);
    default:
        return true;
    }
}

bool EqueueInternal::RemoveEvent(u64 ident, s16 filter) {
    std::scoped_lock lock{mutex};
    const auto it = std::ranges::find_if(events, [&](const EqueueEvent& e) {
        return e.event.ident == ident && e.event.filter == filter;
    });
    if (it == events.end()) {
        return false;
    }
    events.erase(it);
    return true;
}

bool EqueueInternal::TriggerEvent(u64 ident, s16 filter, void* trigger_data) {
    bool found = false;
    {
        std::scoped_lock lock{mutex};
        if (EqueueEvent* entry = FindLocked(ident, filter)) {
            found = true;
            entry->is_triggered = true;
            OrbisKernelEvent& record = entry->event;
            const auto trigger = reinterpret_cast<u64>(trigger_data);
            switch (filter) {
            case Filter::VideoOut:
                // data packs the low 12 bits of sceKernelReadTsc in bits 0-11, a count in bits
                // 12-15 and the trigger value from bit 16 up. Starting from 0, the first trigger
                // stores count 1 and the next, if no wait has reset the event between, count 2; 15
                // + 1 is held at 15 to stay within four bits. If the trigger's low byte differs
                // from ident, data stays unchanged but the event is still marked.
                if (trigger_data != nullptr && (trigger & 0xFF) == ident &&
                    ident != VideoOutNoCountIdent) {
                    const u64 count = std::min((record.data >> 12 & 0xF) + 1, VideoOutCountMax);
                    record.data = (sceKernelReadTsc() & 0xFFF) | (count << 12) |
                                  (trigger & ~u64{0xFFFF});
                }
                break;
            case Filter::User:
                // The triggering call's value replaces the one given at registration, and a
                // further trigger before the wait replaces it again.
                record.udata = trigger_data;
                break;
            case Filter::Timer:
            case Filter::HrTimer:
                // Counts expiries since the last report: three periods passed before a wait arrive
                // as one event with data 3.
                ++record.data;
                break;
            default:
                record.data = trigger;
                break;
            }
        }
    }
    // Signalled after unlocking, so the woken thread need not block on the mutex at once. The
    // signal is sent even when no event matched; a waiter then finds nothing marked and sleeps on.
    cond.notify_one();
    return found;
}

bool EqueueInternal::EventExists(u64 ident, s16 filter) {
    std::scoped_lock lock{mutex};
    return FindLocked(ident, filter) != nullptr;
}

int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int count) {
    int n = 0;
    for (auto it = events.begin(); it != events.end() && n < count;) {
        if (!it->is_triggered) {
            ++it;
            continue;
        }
        out[n++] = it->event;
        // The reset comes after the copy, so the caller gets the collected data while the expiry
        // and VideoOut counts start again from 0.
        if (it->event.flags & OrbisKernelEvent::Clear) {
            it->is_triggered = false;
            it->event.fflags = 0;
            it->event.data = 0;
        }
        // Erasing shifts later entries down and returns the next one, so the iterator must not be
        // advanced as well.
        if (it->event.flags & OrbisKernelEvent::OneShot) {
            it = events.erase(it);
        } else {
            ++it;
        }
    }
    return n;
}

int EqueueInternal::WaitLocked(std::unique_lock<std::mutex>& lock, OrbisKernelEvent* out,
                               int count, s64 deadline_ns) {
    // Marked events are checked before each sleep, so a trigger from before the call is not missed
    // and a spurious wake only loops. On a closed queue this returns at once, possibly with 0.
    for (;;) {
        if (const int n = GetTriggeredEvents(out, count); n > 0 || closed) {
            return n;
        }
        if (deadline_ns == 0) {
            cond.wait(lock);
        } else if (cond.wait_until(lock, TimePoint(deadline_ns)) == std::cv_status::timeout &&
                   NowNs() >= deadline_ns) {
            // One last look, as an event may have been marked while the timed-out thread was
            // getting the mutex back.
            return GetTriggeredEvents(out, count);
        }
    }
}

int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int count, const u32* timeout_us) {
    // A poll has to be settled here, because WaitForSmallTimer takes 0 as no limit.
    if (timeout_us != nullptr && *timeout_us == 0) {
        std::scoped_lock lock{mutex};
        return GetTriggeredEvents(out, count);
    }
    if (HasSmallTimers()) {
        return WaitForSmallTimer(out, count, timeout_us != nullptr ? *timeout_us : 0);
    }
    // Fixed once as a point in time, so repeated wakes do not lengthen the wait.
    const s64 deadline =
        timeout_us != nullptr ? NowNs() + static_cast<s64>(*timeout_us) * NanosPerMicro : 0;
    std::unique_lock lock{mutex};
    return WaitLocked(lock, out, count, deadline);
}

bool EqueueInternal::ScheduleEvent(u64 ident, s16 filter, TimerCallback callback) {
    std::scoped_lock lock{mutex};
    EqueueEvent* entry = FindLocked(ident, filter);
    if (entry == nullptr) {
        return false;
    }
    ASSERT(filter == Filter::Timer || filter == Filter::HrTimer);
    // sceKernelAddTimerEvent with 999 us stores 0 ms, which becomes a period of 1 ms here; an
    // HrTimer keeps its interval as it is.
    const auto interval = std::chrono::nanoseconds{
        filter == Filter::Timer ? std::max(entry->timer_interval, MinTimerPeriodNs)
                                : entry->timer_interval};
    if (entry->timer) {
        // In milliseconds: a timer due at 100 with a period of 16, but handled at 103, is next due
        // at 116, not 119.
        boost::asio::steady_timer& timer = entry->timer->timer;
        timer.cancel();
        // From the previous expiry, so that the period does not drift.
        timer.expires_at(timer.expiry() + interval);
    } else {
        // An interval too long to add to the present time is capped at the clock's maximum, as the
        // sum would overflow.
        const Clock::time_point now = Clock::now();
        const Clock::time_point expiry =
            interval > Clock::time_point::max() - now ? Clock::time_point::max() : now + interval;
        entry->timer = EqueueTimerPtr{new EqueueTimer{expiry}};
    }
    // The handler holds copies of the handle and record, not pointers: before it runs, the entry
    // may move within the vector or be erased, and the queue may be gone. The wait is set up under
    // mutex so that RemoveEvent cannot destroy the timer meanwhile.
    entry->timer->timer.async_wait([handle = handle, record = entry->event,
                                    callback](const boost::system::error_code& error) {
        // Expected when the timer is destroyed or re-armed while a wait is pending; the callback
        // must not run then.
        if (error == boost::asio::error::operation_aborted) {
            LOG_DEBUG(Kernel_Event, "Timer cancelled");
            return;
        }
        if (error) {
            LOG_ERROR(Kernel_Event, "Timer callback error: {}", error.message());
            return;
        }
        callback(handle, record);
    });
    KernelSignalRequest();
    return true;
}

bool EqueueInternal::AddSmallTimer(EqueueEvent& event) {
    const s64 interval = HrTimerIntervalNs(event.event.data);
    const s64 added = NowNs();
    {
        std::scoped_lock lock{mutex};
        // The record's data pointed at the adder's temporary; a reported small
        // timer carries its one expiry instead, as an HrTimer event would.
        OrbisKernelEvent record = event.event;
        record.data = 1;
        small_timers.insert_or_assign(event.event.ident, SmallTimer{record, added, interval});
    }
    // A waiter sleeping until a later expiry must see the new one.
    cond.notify_all();
    return true;
}

bool EqueueInternal::RemoveSmallTimer(u64 ident) {
    std::scoped_lock lock{mutex};
    return small_timers.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimers() {
    std::scoped_lock lock{mutex};
    return !small_timers.empty();
}

int EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int count, u32 timeout_us) {
    // With a count of 0 the scan below would not run and next_expiry would stay at LLONG_MAX.
    ASSERT(count > 0);
    const s64 deadline = timeout_us != 0 ? NowNs() + static_cast<s64>(timeout_us) * NanosPerMicro
                                         : 0;
    std::unique_lock lock{mutex};
    for (;;) {
        const s64 now = NowNs();
        int n = 0;
        s64 next_expiry = LLONG_MAX;
        // Expired timers are copied out and erased in one step, so one arming is reported once.
        // The scan comes before the deadline check, so a timer due exactly at the deadline is
        // still returned.
        for (auto it = small_timers.begin(); it != small_timers.end() && n < count;) {
            const SmallTimer& small = it->second;
            if (now - small.added >= small.interval) {
                out[n++] = small.event;
                it = small_timers.erase(it);
            } else {
                next_expiry = std::min(next_expiry, small.added + small.interval);
                ++it;
            }
        }
        if (n > 0 || closed) {
            return n;
        }
        if (deadline != 0 && now >= deadline) {
            return 0;
        }
        if (small_timers.empty()) {
            // Deleted by another thread meanwhile: wait as for any event.
            return WaitLocked(lock, out, count, deadline);
        }
        // Sleep until the earliest expiry rather than spinning a core.
        const s64 wake = deadline != 0 ? std::min(next_expiry, deadline) : next_expiry;
        // In milliseconds: a timer added at 10.0 with an interval of 0.5 is due at 10.5. With a
        // deadline of 10.3 the thread wakes at 10.3, finds nothing due and returns 0; without one
        // it wakes at 10.5 and reports the timer.
        cond.wait_until(lock, TimePoint(wake));
    }
}

void EqueueInternal::Close() {
    {
        // Set under the mutex, so a waiter cannot check closed, miss the change and then sleep
        // through the notification.
        std::scoped_lock lock{mutex};
        closed = true;
    }
    cond.notify_all();
}

namespace {

void TimerCallbackImpl(s64 handle, const OrbisKernelEvent& event) {
    const auto queue = GetEqueue(handle);
    // An expiry already queued when its event was removed can no longer be cancelled and still
    // arrives here.
    if (!queue || !queue->EventExists(event.ident, event.filter)) {
        return;
    }
    queue->TriggerEvent(event.ident, Filter::Timer, event.udata);
    if (event.flags & OrbisKernelEvent::OneShot) {
        return;
    }
    // event is the copy made when the timer was armed; ScheduleEvent looks up the live entry and
    // so uses its present interval.
    queue->ScheduleEvent(event.ident, event.filter, TimerCallbackImpl);
}

} // namespace

std::shared_ptr<EqueueInternal> GetEqueue(s64 handle) {
    std::scoped_lock lock{g_table_lock};
    const auto it = g_equeue_table.find(static_cast<s32>(handle));
    return it != g_equeue_table.end() ? it->second : nullptr;
}

bool SupportedEqueueFilter(OrbisKernelEvent::Filter filter) {
    switch (filter) {
    case Filter::HrTimer:
    case Filter::GraphicsCore:
    case Filter::VideoOut:
    case Filter::User:
    case Filter::Timer:
        return true;
    default:
        return false;
    }
}

s32 sceKernelCreateEqueue(s64* eq, const char* name) {
    if (eq == nullptr) {
        LOG_ERROR(Kernel_Event, "Event queue is null!");
        return KernelError::InvalidArgument;
    }
    if (name == nullptr) {
        LOG_ERROR(Kernel_Event, "Event queue name is null!");
        return KernelError::InvalidArgument;
    }
    if (std::strlen(name) > MaxQueueNameBytes) {
        LOG_ERROR(Kernel_Event, "Event queue name exceeds 32 bytes!");
        return KernelError::NameTooLong;
    }
    LOG_INFO(Kernel_Event, "name = {}", name);
    const s32 handle = g_next_equeue_handle.fetch_add(1);
    CreateQueue(name, handle);
    *eq = handle;
    return 0;
}

s32 sceKernelDeleteEqueue(s64 eq) {
    std::shared_ptr<EqueueInternal> queue;
    {
        std::scoped_lock lock{g_table_lock};
        const auto it = g_equeue_table.find(static_cast<s32>(eq));
        if (it == g_equeue_table.end()) {
            return KernelError::BadHandle;
        }
        // Moved out so that Close, and the destructor if this is the last reference, run after the
        // table lock is released.
        queue = std::move(it->second);
        g_equeue_table.erase(it);
    }
    // Threads still inside the queue keep it alive; waiters return empty.
    queue->Close();
    return 0;
}

s32 sceKernelWaitEqueue(s64 eq, OrbisKernelEvent* ev, int num, int* out, u32* timo) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    LOG_TRACE(Kernel_Event, "equeue = {} num = {}", queue->GetName(), num);
    if (ev == nullptr) {
        return KernelError::BadAddress;
    }
    if (num < 1) {
        if (out != nullptr) {
            *out = 0;
        }
        return KernelError::InvalidArgument;
    }
    const int n = queue->WaitForEvents(ev, num, timo);
    if (out != nullptr) {
        *out = n;
    }
    // n is also 0 when the queue is closed during the wait with nothing marked, so that too is
    // returned as TimedOut.
    return n == 0 ? KernelError::TimedOut : 0;
}

namespace {

s32 AddUserEvent(s64 eq, int id, u16 flags) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    EqueueEvent event;
    event.event.ident = static_cast<u64>(static_cast<s64>(id));
    event.event.filter = Filter::User;
    event.event.flags = flags;
    return queue->AddEvent(event) ? 0 : KernelError::OutOfMemory;
}

// Sign-extends the id just as AddUserEvent does, so that lookups match: -1 becomes
// 0xFFFFFFFFFFFFFFFF in both.
u64 Ident(int id) {
    return static_cast<u64>(static_cast<s64>(id));
}

} // namespace

// Without Clear the event stays triggered after a wait has reported it, so a later wait returns it
// again at once.
s32 sceKernelAddUserEvent(s64 eq, int id) {
    return AddUserEvent(eq, id, OrbisKernelEvent::Add);
}

// With Clear a wait resets the event, and it takes a new trigger to report it again.
s32 sceKernelAddUserEventEdge(s64 eq, int id) {
    return AddUserEvent(eq, id, OrbisKernelEvent::Add | OrbisKernelEvent::Clear);
}

s32 sceKernelTriggerUserEvent(s64 eq, int id, void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    // A trigger for an id that is not registered is dropped, not kept for a later add.
    return queue->TriggerEvent(Ident(id), Filter::User, udata) ? 0 : KernelError::NotFound;
}

s32 sceKernelDeleteUserEvent(s64 eq, int id) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    return queue->RemoveEvent(Ident(id), Filter::User) ? 0 : KernelError::NotFound;
}

// A null record comes from the game: it is refused with the assertion's log
// line, and the process goes on.
u64 sceKernelGetEventId(const OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return 0;
    }
    return ev->ident;
}

s32 sceKernelGetEventFilter(const OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return 0;
    }
    return ev->filter;
}

u64 sceKernelGetEventData(const OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return 0;
    }
    return ev->data;
}

void* sceKernelGetEventUserData(const OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        LOG_CRITICAL(Debug, "Assertion Failed!");
        return nullptr;
    }
    return ev->udata;
}

s32 posix_kqueue() {
    const s32 handle = g_next_equeue_handle.fetch_add(1);
    char name[32];
    std::snprintf(name, sizeof(name), "kqueue%i", handle);
    CreateQueue(name, handle);
    LOG_INFO(Kernel_Event, "kqueue created with name {}", name);
    return handle;
}

s32 posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges, OrbisKernelEvent* events,
                 u64 nevents, const OrbisKernelTimespec* timeout) {
    LOG_INFO(Kernel_Event, "called, eq = {}, nchanges = {}, nevents = {}", kq, nchanges, nevents);
    const auto queue = GetEqueue(kq);
    if (!queue) {
        SetGameErrno(BsdEbadf);
        return -1;
    }
    if ((changes == nullptr && nchanges != 0) || (events == nullptr && nevents != 0)) {
        SetGameErrno(BsdEfault);
        return -1;
    }
    // Changes are applied in order, and the first one that fails ends the call with the earlier
    // ones still in force. An unsupported filter is only logged and skipped.
    for (u64 i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changes[i];
        const auto filter = static_cast<Filter>(change.filter);
        if (!SupportedEqueueFilter(filter)) {
            LOG_ERROR(Kernel_Event, "Unsupported event filter {}", Common::EnumName(filter));
            continue;
        }
        if (change.flags & OrbisKernelEvent::Add) {
            EqueueEvent event;
            event.event = change;
            if (!queue->AddEvent(event)) {
                SetGameErrno(BsdEnomem);
                return -1;
            }
        } else if (change.flags & OrbisKernelEvent::Delete) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                SetGameErrno(BsdEnoent);
                return -1;
            }
        } else if (filter == Filter::User && change.fflags == OrbisKernelEvent::NoteTrigger) {
            if (!queue->TriggerEvent(change.ident, Filter::User, change.udata)) {
                SetGameErrno(BsdEnoent);
                return -1;
            }
        } else if (change.fflags != 0) {
            LOG_ERROR(Kernel_Event, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      Common::EnumName(filter));
        }
    }
    if (nevents == 0) {
        return 0;
    }
    u32 timeout_us = 0;
    if (timeout != nullptr) {
        // 1 s and 500,000,000 ns give 1,500,000 us. Less than 1,000 ns with no seconds rounds down
        // to 0, which makes the wait a poll.
        timeout_us = static_cast<u32>(static_cast<u64>(timeout->tv_sec) * 1'000'000u +
                                      static_cast<u64>(timeout->tv_nsec / 1000));
    }
    // The wait takes a 32-bit count.
    const int count = static_cast<int>(std::min<u64>(nevents, INT_MAX));
    // A timeout is returned as a plain count of 0, not as an error as in sceKernelWaitEqueue.
    return queue->WaitForEvents(events, count, timeout != nullptr ? &timeout_us : nullptr);
}

s32 sceKernelAddTimerEvent(s64 eq, int id, u32 usec, void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    EqueueEvent event;
    // Stored in whole milliseconds: 2,500 us becomes 2. Without OneShot the timer repeats until it
    // is deleted.
    event.event = {Ident(id), Filter::Timer, OrbisKernelEvent::Add, 0, usec / 1000, udata};
    return queue->AddEvent(event) ? 0 : KernelError::OutOfMemory;
}

s32 sceKernelDeleteTimerEvent(s64 eq, int id) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    return queue->RemoveEvent(Ident(id), Filter::Timer) ? 0 : KernelError::NotFound;
}

s32 sceKernelAddHRTimerEvent(s64 eq, int id, const OrbisKernelTimespec* ts, void* udata) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    if (ts == nullptr) {
        return KernelError::InvalidArgument;
    }
    const s64 span = ts->tv_sec * NanosPerSecond + ts->tv_nsec;
    // Both add methods decode data as the address of a Bintime, so they must read this local
    // before the function returns, which they do. For tv_nsec below 10^9 the product stays within
    // 64 bits.
    const Bintime time{ts->tv_sec, static_cast<u64>(ts->tv_nsec) * BintimeUnitsPerNano};
    EqueueEvent event;
    event.event = {Ident(id), Filter::HrTimer,
                   static_cast<u16>(OrbisKernelEvent::Add | OrbisKernelEvent::OneShot), 0,
                   reinterpret_cast<u64>(&time), udata};
    // 1 ms is 1,000,000 ns and is left to the waiting thread; 2 ms is above 1,199,999 and gets an
    // Asio timer.
    const bool added = span > SmallTimerLimitNs ? queue->AddEvent(event)
                                                : queue->AddSmallTimer(event);
    return added ? 0 : KernelError::OutOfMemory;
}

s32 sceKernelDeleteHRTimerEvent(s64 eq, int id) {
    const auto queue = GetEqueue(eq);
    if (!queue) {
        return KernelError::BadHandle;
    }
    // Found whether it is a small timer or a registered event.
    const bool removed =
        queue->RemoveSmallTimer(Ident(id)) || queue->RemoveEvent(Ident(id), Filter::HrTimer);
    return removed ? 0 : KernelError::NotFound;
}

void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver) {
    struct Entry {
        const char* nid;
        const char* library;
        u64 address;
    };
    const Entry entries[] = {
        {"nh2IFMgKTv8", "libScePosix", reinterpret_cast<u64>(posix_kqueue)},
        {"RW-GEfpnsqg", "libScePosix", reinterpret_cast<u64>(posix_kevent)},
        {"D0OdFMjp46I", "libkernel", reinterpret_cast<u64>(sceKernelCreateEqueue)},
        {"jpFjmgAC5AE", "libkernel", reinterpret_cast<u64>(sceKernelDeleteEqueue)},
        {"fzyMKs9kim0", "libkernel", reinterpret_cast<u64>(sceKernelWaitEqueue)},
        {"vz+pg2zdopI", "libkernel", reinterpret_cast<u64>(sceKernelGetEventUserData)},
        {"4R6-OvI2cEA", "libkernel", reinterpret_cast<u64>(sceKernelAddUserEvent)},
        {"WDszmSbWuDk", "libkernel", reinterpret_cast<u64>(sceKernelAddUserEventEdge)},
        {"R74tt43xP6k", "libkernel", reinterpret_cast<u64>(sceKernelAddHRTimerEvent)},
        {"J+LF6LwObXU", "libkernel", reinterpret_cast<u64>(sceKernelDeleteHRTimerEvent)},
        {"57ZK+ODEXWY", "libkernel", reinterpret_cast<u64>(sceKernelAddTimerEvent)},
        {"YWQFUyXIVdU", "libkernel", reinterpret_cast<u64>(sceKernelDeleteTimerEvent)},
        {"F6e0kwo4cnk", "libkernel", reinterpret_cast<u64>(sceKernelTriggerUserEvent)},
        {"LJDwdSNTnDg", "libkernel", reinterpret_cast<u64>(sceKernelDeleteUserEvent)},
        {"mJ7aghmgvfc", "libkernel", reinterpret_cast<u64>(sceKernelGetEventId)},
        {"23CPPI1tyBY", "libkernel", reinterpret_cast<u64>(sceKernelGetEventFilter)},
        {"kwGyyjohI50", "libkernel", reinterpret_cast<u64>(sceKernelGetEventData)},
    };
    // Addresses go in as plain integers, so the compiler does not check that a function's
    // signature suits its callers.
    for (const Entry& entry : entries) {
        resolver->AddSymbol(entry.nid, entry.library, "libkernel",
                            Core::Loader::SymbolType::Function, entry.address);
    }
}

} // namespace Libraries::Kernel

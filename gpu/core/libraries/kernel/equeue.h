// The console kernel's event queues, in the manner of BSD kqueue: game
// threads register events on a queue and block until some are triggered.
// Events come from the game (user events), timers, GPU interrupts and video
// out. Queues are found by handle; the table holds them by shared ownership
// so that a queue stays valid while any thread is inside one of its methods,
// even when the game deletes it meanwhile.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/enum_names.h"
#include "common/types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// The game-visible event record, laid out as BSD's kevent.
struct OrbisKernelEvent {
    enum Filter : s16 {
        None = 0,
        Read = -1,
        Write = -2,
        Aio = -3,
        Vnode = -4,
        Proc = -5,
        Signal = -6,
        Timer = -7,
        Fs = -9,
        Lio = -10,
        User = -11,
        Polling = -12,
        VideoOut = -13,
        GraphicsCore = -14,
        HrTimer = -15,
    };
    enum Flags : u16 {
        Add = 0x0001,
        Delete = 0x0002,
        OneShot = 0x0010,
        Clear = 0x0020,
    };
    static constexpr u32 NoteTrigger = 0x01000000;

    u64 ident;
    s16 filter;
    u16 flags;
    u32 fflags;
    u64 data;
    void* udata;
};
static_assert(sizeof(OrbisKernelEvent) == 32);

struct OrbisKernelTimespec {
    s64 tv_sec;
    s64 tv_nsec;
};
static_assert(sizeof(OrbisKernelTimespec) == 16);

// A timer of an event on the kernel's I/O context (kept out of this header).
struct EqueueTimer;
struct EqueueTimerDeleter {
    void operator()(EqueueTimer* timer) const;
};
using EqueueTimerPtr = std::unique_ptr<EqueueTimer, EqueueTimerDeleter>;

struct EqueueEvent {
    OrbisKernelEvent event{};
    void* owner_data = nullptr; // the adding subsystem's value, never read here
    s64 time_added = 0;         // steady clock, nanoseconds
    s64 timer_interval = 0;     // nanoseconds; Timer and HrTimer only
    EqueueTimerPtr timer;       // destroying it cancels its pending wait
    bool is_triggered = false;
};

// Runs on the kernel service thread when an event's timer expires; reaches
// the queue only through its handle.
using TimerCallback = void (*)(s64 handle, const OrbisKernelEvent& event);

class EqueueInternal {
public:
    struct SmallTimer {
        OrbisKernelEvent event;
        s64 added;    // steady clock, nanoseconds
        s64 interval; // nanoseconds
    };

    EqueueInternal(s64 handle, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    s64 GetHandle() const {
        return handle;
    }
    const std::string& GetName() const {
        return name;
    }

    // Registers the event, or updates the interval and user data of the one
    // registered with the same ident and filter. Arms the timer of a new
    // Timer or HrTimer event. Does not wake waiters.
    bool AddEvent(EqueueEvent& event);
    // Removes the event (and its timer); waiters are not woken.
    bool RemoveEvent(u64 ident, s16 filter);
    // Marks the event triggered and updates its data by filter; wakes one waiter.
    bool TriggerEvent(u64 ident, s16 filter, void* trigger_data);
    bool EventExists(u64 ident, s16 filter);
    // Copies out up to `count` triggered events in the order they were
    // added, clearing and removing them as their flags say. Caller holds the lock.
    int GetTriggeredEvents(OrbisKernelEvent* out, int count);
    // Waits for triggered events: without limit for a null timeout, a poll
    // for 0, else at most that many microseconds. Returns how many were written.
    int WaitForEvents(OrbisKernelEvent* out, int count, const u32* timeout_us);

    // Arms or re-arms the timer of a registered Timer or HrTimer event.
    bool ScheduleEvent(u64 ident, s16 filter, TimerCallback callback);
    // Adds or restarts a short high-resolution timer, served by the waiting thread.
    bool AddSmallTimer(EqueueEvent& event);
    // Removes the small timer `ident`; false when there is none.
    bool RemoveSmallTimer(u64 ident);
    bool HasSmallTimers();
    // Waits for expired small timers (0: no limit).
    int WaitForSmallTimer(OrbisKernelEvent* out, int count, u32 timeout_us);

    // The queue was deleted: waiters return with what they have, new waits
    // return at once.
    void Close();

private:
    EqueueEvent* FindLocked(u64 ident, s16 filter);
    // The ordinary wait until `deadline_ns` (0: none), with the lock held.
    int WaitLocked(std::unique_lock<std::mutex>& lock, OrbisKernelEvent* out, int count,
                   s64 deadline_ns);

    const s64 handle;
    const std::string name;
    std::mutex mutex;
    // Guarded by mutex:
    std::vector<EqueueEvent> events;
    std::unordered_map<u64, SmallTimer> small_timers;
    bool closed = false;
    std::condition_variable cond;
};

// The queue with that handle (its low 32 bits), or null.
std::shared_ptr<EqueueInternal> GetEqueue(s64 handle);
bool SupportedEqueueFilter(OrbisKernelEvent::Filter filter);

// Enters the 17 event-queue console functions into the symbol table.
void RegisterEventQueue(Core::Loader::SymbolsResolver* resolver);

// Console functions.
s32 sceKernelCreateEqueue(s64* eq, const char* name);
s32 sceKernelDeleteEqueue(s64 eq);
s32 sceKernelWaitEqueue(s64 eq, OrbisKernelEvent* ev, int num, int* out, u32* timo);
s32 sceKernelAddUserEvent(s64 eq, int id);
s32 sceKernelAddUserEventEdge(s64 eq, int id);
s32 sceKernelTriggerUserEvent(s64 eq, int id, void* udata);
s32 sceKernelDeleteUserEvent(s64 eq, int id);
u64 sceKernelGetEventId(const OrbisKernelEvent* ev);
s32 sceKernelGetEventFilter(const OrbisKernelEvent* ev);
u64 sceKernelGetEventData(const OrbisKernelEvent* ev);
void* sceKernelGetEventUserData(const OrbisKernelEvent* ev);
s32 posix_kqueue();
s32 posix_kevent(int kq, const OrbisKernelEvent* changes, u64 nchanges, OrbisKernelEvent* events,
                 u64 nevents, const OrbisKernelTimespec* timeout);
s32 sceKernelAddTimerEvent(s64 eq, int id, u32 usec, void* udata);
s32 sceKernelDeleteTimerEvent(s64 eq, int id);
s32 sceKernelAddHRTimerEvent(s64 eq, int id, const OrbisKernelTimespec* ts, void* udata);
s32 sceKernelDeleteHRTimerEvent(s64 eq, int id);

} // namespace Libraries::Kernel

template <>
struct Common::EnumNameTable<Libraries::Kernel::OrbisKernelEvent::Filter> {
    using F = Libraries::Kernel::OrbisKernelEvent::Filter;
    static constexpr std::pair<F, std::string_view> entries[] = {
        {F::None, "None"},         {F::Read, "Read"},       {F::Write, "Write"},
        {F::Aio, "Aio"},           {F::Vnode, "Vnode"},     {F::Proc, "Proc"},
        {F::Signal, "Signal"},     {F::Timer, "Timer"},     {F::Fs, "Fs"},
        {F::Lio, "Lio"},           {F::User, "User"},       {F::Polling, "Polling"},
        {F::VideoOut, "VideoOut"}, {F::GraphicsCore, "GraphicsCore"},
        {F::HrTimer, "HrTimer"},
    };
};

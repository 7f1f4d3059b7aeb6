// A lock for very short critical sections: it spins with the processor's
// pause hint and never yields to the operating system.
#pragma once

#include <atomic>

namespace Common {

class SpinLock {
public:
    void lock();
    void unlock();
    bool try_lock();

private:
    std::atomic_flag locked = ATOMIC_FLAG_INIT;
};

} // namespace Common

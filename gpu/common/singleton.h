// Process-wide instances, created on first use and destroyed at process exit.
#pragma once

#include <memory>
#include <mutex>

namespace Common {

template <typename T>
class Singleton {
public:
    static T* Instance() {
        std::call_once(created, [] { m_instance = std::make_unique<T>(); });
        return m_instance.get();
    }

private:
    static inline std::unique_ptr<T> m_instance;
    static inline std::once_flag created;
};

} // namespace Common

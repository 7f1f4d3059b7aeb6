// Process-wide instances, created on first use and destroyed at process exit.
#pragma once

#include <memory>

namespace Common {

template <typename T>
class Singleton {
public:
    // After the first call, one guard load: hot paths ask on every call.
    static T* Instance() {
        static T* const instance = [] {
            m_instance = std::make_unique<T>();
            return m_instance.get();
        }();
        return instance;
    }

private:
    static inline std::unique_ptr<T> m_instance;
};

} // namespace Common

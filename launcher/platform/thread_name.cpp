#include "platform/thread_name.h"

#include <string>

#include <pthread.h>

namespace Launcher::Platform {
namespace {
constexpr std::size_t MaxThreadNameBytes = 15;
} // namespace

void SetCurrentThreadName(std::string_view name) {
    const std::string cut{name.substr(0, MaxThreadNameBytes)};
    // Fails only for a name too long, which the cut rules out.
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

} // namespace Launcher::Platform

// The failure of one guest shader's translation. A check that the game's
// shader code can fail logs its critical line in the assertion format, then
// throws TranslationError; the recompiler's caller catches it and fails that
// shader's pipeline, not the process.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace Shader {

class TranslationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Logs "<headline>\n<message>" (the bare headline without a message) at
// critical level under "Debug" for the given source location, then throws.
[[noreturn]] void ThrowTranslationError(std::string_view headline,
                                        std::optional<std::string> message, const char* file,
                                        int line, const char* function);

} // namespace Shader

#define TRANSLATION_ASSERT_MSG(condition, ...)                                                  \
    do {                                                                                       \
        if (!(condition)) [[unlikely]] {                                                       \
            ::Shader::ThrowTranslationError("Assertion Failed!", ::fmt::format(__VA_ARGS__),   \
                                            __FILE__, __LINE__, __func__);                     \
        }                                                                                      \
    } while (0)

#define TRANSLATION_ASSERT(condition)                                                           \
    do {                                                                                       \
        if (!(condition)) [[unlikely]] {                                                       \
            ::Shader::ThrowTranslationError("Assertion Failed!", std::nullopt, __FILE__,         \
                                            __LINE__, __func__);                               \
        }                                                                                      \
    } while (0)

#define TRANSLATION_UNREACHABLE()                                                               \
    ::Shader::ThrowTranslationError("Unreachable code!", std::nullopt, __FILE__, __LINE__,      \
                                    __func__)

#define TRANSLATION_UNREACHABLE_MSG(...)                                                        \
    ::Shader::ThrowTranslationError("Unreachable code!", ::fmt::format(__VA_ARGS__), __FILE__, \
                                    __LINE__, __func__)

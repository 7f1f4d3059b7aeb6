// A move-only callable: owns one heap-allocated callable object, so it can
// hold lambdas that capture move-only state (deferred callbacks).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

// Hides the callable's type behind a virtual Invoke: the constructor moves or copies the function
// into a Callable of its decayed type, and operator() forwards to it through the base pointer.
// Holding that pointer in a unique_ptr makes the wrapper movable but not copyable. Test it with
// operator bool before calling, since a default-constructed or moved-from one holds nothing.
template <typename R, typename... Args>
class UniqueFunction {
    struct CallableBase {
        virtual ~CallableBase() = default;
        virtual R Invoke(Args... args) = 0;
    };

    template <typename F>
    struct Callable final : CallableBase {
        explicit Callable(F&& f) : func{std::move(f)} {}
        R Invoke(Args... args) override {
            return func(std::forward<Args>(args)...);
        }
        F func;
    };

public:
    UniqueFunction() = default;

    // The constraint keeps a UniqueFunction argument out of this constructor, so a move transfers
    // the pointer instead of wrapping the wrapper.
    template <typename F>
        requires(!std::is_same_v<std::decay_t<F>, UniqueFunction>)
    UniqueFunction(F&& func)
        : callable{std::make_unique<Callable<std::decay_t<F>>>(std::decay_t<F>{std::forward<F>(func)})} {}

    R operator()(Args... args) const {
        return callable->Invoke(std::forward<Args>(args)...);
    }

    explicit operator bool() const {
        return callable != nullptr;
    }

private:
    std::unique_ptr<CallableBase> callable;
};

} // namespace Common

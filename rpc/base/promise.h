#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace rpc {
namespace detail {

template <class T>
struct value_handler {
    using type = std::function<void(T&&)>;
};

template <>
struct value_handler<void> {
    using type = std::function<void()>;
};

/// An exception of which only the text is left.
class plain_exception final : public std::exception {
public:
    explicit plain_exception(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace detail

/// An operation together with the handlers of its outcome: `then`, `on_error`, and last `execute`.
/// It stores no result and nobody waits for it; whoever learns the outcome runs the handler.
template <class T>
class promise : public std::enable_shared_from_this<promise<T>> {
public:
    /// The operation settles the promise, or moves it to where it will be settled later.
    using operation = std::function<void(promise&)>;
    using value_handler = typename detail::value_handler<T>::type;
    using error_handler = std::function<void(std::exception&&)>;

    explicit promise(operation pending) : operation_(std::move(pending)) {}
    promise(promise&&) noexcept = default;
    promise& operator=(promise&&) noexcept = default;

    /// A promise that fails when it is executed. Only the text of `error` is kept.
    static promise reject(const std::exception& error) { return promise(failing_with(error)); }

    /// The operation of `reject`.
    static operation failing_with(const std::exception& error) {
        return [text = std::string(error.what())](promise& self) {
            self.run_error_handler(detail::plain_exception(text));
        };
    }

    promise& then(value_handler handler) {
        on_value_ = std::move(handler);
        return *this;
    }

    promise& on_error(error_handler handler) {
        on_error_ = std::move(handler);
        return *this;
    }

    /// Runs the operation, once. An operation that throws stays, and may be run again.
    void execute() {
        if (!operation_) return;
        // The operation may take a queued promise out of the table that owns it.
        const auto keep_alive = this->weak_from_this().lock();
        operation running = std::exchange(operation_, nullptr);
        try {
            running(*this);
        } catch (...) {
            operation_ = std::move(running);
            throw;
        }
    }

    /// Takes the value, or nothing when `T` is void.
    template <class... Value>
    void run_value_handler(Value... value) {
        on_value_(std::move(value)...);
    }

    void run_error_handler(std::exception&& error) { on_error_(std::move(error)); }

private:
    operation operation_;
    value_handler on_value_;
    error_handler on_error_;
};

/// A promise whose operation calls `work` and settles with what that returns.
template <class Work, class T = std::invoke_result_t<Work&>>
promise<T> make_promise(Work work) {
    return promise<T>([work = std::move(work)](promise<T>& self) mutable {
        if constexpr (std::is_void_v<T>) {
            work();
            self.run_value_handler();
        } else {
            self.run_value_handler(work());
        }
    });
}

/// Executes a call whose outcome nobody needs.
template <class T>
void ignore_promise_result(promise<T>& call) {
    call.then([](auto&&...) {}).on_error([](std::exception&&) {}).execute();
}

inline void execute_empty_promise(promise<void>& call) {
    ignore_promise_result(call);
}

}  // namespace rpc

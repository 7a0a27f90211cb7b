#pragma once

#include <variant>

namespace rpc {

/// The variant for values that travel. GCC 12's own, when it holds only strings and plain values,
/// destroys an alternative that was never built if its copy constructor runs out of memory.
template <class... Ts>
class variant : public std::variant<Ts...> {
    using base = std::variant<Ts...>;

public:
    using base::base;
    using base::operator=;

    variant() = default;
    variant(const variant& other)
        : base(std::visit([](const auto& held) { return base(held); }, other)) {}
    variant(variant&&) noexcept = default;
    variant& operator=(const variant& other) { return *this = variant(other); }
    variant& operator=(variant&&) noexcept = default;
};

}  // namespace rpc

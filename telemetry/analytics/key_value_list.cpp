#include "telemetry/analytics/key_value_list.h"

#include <algorithm>

namespace Telemetry::ZEM {

CText make_c_text(std::string_view text) noexcept {
    CText copy(static_cast<char*>(std::calloc(text.size() + 1, 1)));
    if (copy) std::ranges::copy(text, copy.get());
    return copy;
}

std::optional<CPair> make_c_pair(std::string_view key, std::string_view value) noexcept {
    CPair pair(make_c_text(key), make_c_text(value));
    if (!pair.first || !pair.second) return std::nullopt;
    return pair;
}

void KeyValueList::Append(CPair pair) {
    const auto& [key, value] = texts_.emplace_back(std::move(pair));
    records_.push_back({key.get(), value.get()});
}

}  // namespace Telemetry::ZEM

#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "telemetry/analytics/records.h"

namespace Telemetry::ZEM {

struct CTextFreer {
    void operator()(char* text) const noexcept { std::free(text); }
};

/// A terminated text on the C heap.
using CText = std::unique_ptr<char, CTextFreer>;
using CPair = std::pair<CText, CText>;

/// Both give nothing when memory runs out.
CText make_c_text(std::string_view text) noexcept;
std::optional<CPair> make_c_pair(std::string_view key, std::string_view value) noexcept;

/// An array of pairs for the analytics library, and the owner of their texts.
class KeyValueList {
public:
    void Append(CPair pair);

    /// Null when the list is empty.
    const NrvAnalyticsKeyValue* data() const noexcept {
        return records_.empty() ? nullptr : records_.data();
    }
    std::int32_t count() const noexcept { return static_cast<std::int32_t>(records_.size()); }

private:
    std::vector<CPair> texts_;
    std::vector<NrvAnalyticsKeyValue> records_;
};

}  // namespace Telemetry::ZEM

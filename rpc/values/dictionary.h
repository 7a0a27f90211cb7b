#pragma once

#include "rpc/values/record.h"

namespace webtypes {

/// Holds a record, and travels exactly as that record does.
template <class Record>
struct dictionary {
    Record value;

    static dictionary make_default() { return {rpc::default_value<Record>()}; }
};

}  // namespace webtypes

// One field that passes every version gate, and no count: nothing of the wrapper travels.
template <class Record>
inline constexpr auto reflection::record_descriptor<webtypes::dictionary<Record>> = std::tuple{
    make_property("value", &webtypes::dictionary<Record>::value, 0),
};

template <class Record>
inline constexpr bool rpc::always_plain<webtypes::dictionary<Record>> = true;

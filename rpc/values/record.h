#pragma once

#include "rpc/base/record_descriptor.h"
#include "rpc/values/archive.h"
#include "rpc/values/containers.h"

namespace rpc {

/// Specialised as true for the records that never carry a field count.
template <class Record>
inline constexpr bool always_plain = false;

/// With mode word 1 a record opens with the number of its fields, which the reader ignores.
template <reflection::record Record>
constexpr bool is_counted(std::uint32_t mode_word) {
    return mode_word == 1 && !always_plain<Record>;
}

template <class Record, class Field>
inline void write_versioned_field(archive out, const Record& record, const Field& field) {
    if (out.mode_word >= field.since) write_value(out, field.member_ref(record));
}

/// A field that is newer than the mode word counts as read, and keeps its value.
template <class Record, class Field>
inline bool read_versioned_field(archive in, Record& record, const Field& field) {
    return in.mode_word < field.since || read_value(in, field.member_ref(record));
}

template <reflection::record Record>
void write_record(archive out, const Record& record) {
    constexpr auto fields = reflection::record_descriptor<Record>;
    if (is_counted<Record>(out.mode_word)) write_count(out, std::tuple_size_v<decltype(fields)>);
    reflection::for_each(fields,
                         [&](const auto& field) { write_versioned_field(out, record, field); });
}

template <reflection::record Record>
bool read_record(archive in, Record& record) {
    if (is_counted<Record>(in.mode_word) && !field_count_guard(in).has_count()) return false;
    return reflection::all_of(reflection::record_descriptor<Record>, [&](const auto& field) {
        return read_versioned_field(in, record, field);
    });
}

template <reflection::record Record>
struct codec<Record> {
    static void write(archive out, const Record& record) { write_record(out, record); }
    static bool read(archive in, Record& record) { return read_record(in, record); }

    static constexpr std::size_t min_size(std::uint32_t mode_word) {
        std::size_t size = is_counted<Record>(mode_word) ? field_count_guard::wire_size : 0;
        reflection::for_each(reflection::record_descriptor<Record>, [&]<class F>(const F& field) {
            if (mode_word >= field.since)
                size += codec<typename F::value_type>::min_size(mode_word);
        });
        return size;
    }
};

/// What a reply carries when it has no value to tell: `T::make_default()` for a type that has it.
/// Readers do not start from this, since making it may be costly.
template <class T>
T default_value() {
    if constexpr (requires { T::make_default(); }) {
        return T::make_default();
    } else {
        return T{};
    }
}

}  // namespace rpc

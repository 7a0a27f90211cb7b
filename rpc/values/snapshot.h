#pragma once

#include <optional>
#include <tuple>
#include <utility>

#include "rpc/base/class_descriptor.h"
#include "rpc/base/registry.h"
#include "rpc/values/objref.h"
#include "rpc/values/property_access.h"
#include "rpc/values/snapshot_record.h"
#include "rpc/values/timing.h"

namespace rpc {

/// A tuple with the record of each property of `instance` but its callbacks, in member order.
template <class Class>
auto capture_properties(const Class& instance) {
    auto captures = reflection::apply_to_members<Class>([&]<class Member>(const Member& member) {
        if constexpr (reflection::property<Member> && !reflection::callback_property<Member>) {
            using T = typename Member::value_type;
            return std::tuple{snapshot_record<T>{
                member.name, value_record<T>{read_member_value(member, instance)}}};
        } else {
            return std::tuple{};
        }
    });
    return std::apply([](auto&... each) { return std::tuple_cat(std::move(each)...); }, captures);
}

template <class Class>
using property_records = decltype(capture_properties(std::declval<const Class&>()));

template <class Class>
using object_snapshot = snapshot_record<std::optional<property_records<Class>>>;

template <class Class>
using class_objref = objref<object_snapshot<Class>>;

/// An object's values at one moment. Without properties, it stands for no earlier snapshot.
template <class Class>
struct captured_snapshot {
    std::optional<property_records<Class>> properties;
    object_identity identity;
};

template <class Class>
captured_snapshot<Class> capture_snapshot(const Class& instance) {
    return {capture_properties(instance),
            {reflection::class_descriptor<Class>.name, instance.get_id()}};
}

/// Puts the marker in the place of a value that is as before.
template <class T>
void diff_property_value(const snapshot_record<T>& previous, snapshot_record<T>& current) {
    if (reflection::equal(previous.state, current.state)) {
        current.state = std::string(unchanged_marker);
    }
}

template <class Class>
object_snapshot<Class> diff_snapshot(const captured_snapshot<Class>& previous,
                                     const captured_snapshot<Class>& current) {
    auto records = current.properties;
    constexpr std::size_t count = std::tuple_size_v<property_records<Class>>;
    const auto mark_unchanged = [&]<std::size_t... I>(std::index_sequence<I...>) {
        (diff_property_value(std::get<I>(*previous.properties), std::get<I>(*records)), ...);
        return (is_unchanged(std::get<I>(*records)) && ...);
    };
    object_snapshot<Class> snapshot{current.identity};
    if (!previous.properties || !records || !mark_unchanged(std::make_index_sequence<count>{})) {
        snapshot.state = value_record<decltype(records)>{std::move(records)};
    }
    return snapshot;
}

/// What each endpoint last told its peer about each object of a class.
template <class Class>
registry<captured_snapshot<Class>>& snapshot_cache() {
    return process_wide<registry<captured_snapshot<Class>>>();
}

/// The snapshot to send over `endpoint`: all of `instance` at first, later what has changed.
template <class Class>
object_snapshot<Class> publish_snapshot(const Class& instance, endpoint_key endpoint) {
    const char* class_name = reflection::class_descriptor<Class>.name;

    auto start = timing::clock::now();
    auto current = capture_snapshot(instance);
    timing::report_capture(class_name, timing::clock::now() - start);

    auto& previous = snapshot_cache<Class>().emplace({instance.get_id(), endpoint});
    start = timing::clock::now();
    auto snapshot = diff_snapshot(previous, current);
    timing::report_difference(class_name, timing::clock::now() - start);

    previous = std::move(current);
    return snapshot;
}

}  // namespace rpc

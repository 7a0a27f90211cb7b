#pragma once

#include <utility>

#include "rpc/base/class_descriptor.h"
#include "rpc/values/timing.h"

namespace rpc {

template <class Class, class Owner, class T>
T timed_property_get(const reflection::accessor_property_t<Owner, T>& property,
                     const Class& instance) {
    const auto start = timing::clock::now();
    T value{};
    (instance.*property.getter)(value);
    timing::report_getter(reflection::class_descriptor<Class>.name, property.name,
                          timing::clock::now() - start);
    return value;
}

template <class Class, reflection::property Property>
typename Property::value_type read_member_value(const Property& property, const Class& instance) {
    if constexpr (reflection::is_instance_of<Property, reflection::accessor_property_t>) {
        return timed_property_get(property, instance);
    } else {
        return property.member_ref(instance);
    }
}

template <class Class, reflection::property Property>
void write_member_value(const Property& property, Class& instance,
                        typename Property::value_type value) {
    if constexpr (reflection::is_instance_of<Property, reflection::accessor_property_t>) {
        (instance.*property.setter)(value);
    } else {
        property.member_ref(instance) = std::move(value);
    }
}

}  // namespace rpc

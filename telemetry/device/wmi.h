#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wmi {

inline constexpr char log_tag[] = "hardwareinfo";

/// Every value but `taken` ends the enumeration. From `unexpected_property` on they are errors.
enum class result {
    taken = 0,
    stop = 1,
    unexpected_property = 3,
    unexpected_instance = 4,
    unexpected_type = 5,
};

using property_callback =
    std::function<result(const std::string& property, const std::string& value, int instance)>;

/// The instances of the system's classes.
class source {
public:
    virtual ~source() = default;

    /// Calls back with the named properties of each instance, as text. Failures are logged.
    virtual void enum_class(const std::string& class_name,
                            const std::vector<std::string>& properties,
                            const property_callback& callback) = 0;
};

/// Connects for the calling thread, which also must destroy the result: that closes the connection
/// and leaves COM as it was. Null, with a line in the log, when WMI cannot be reached, as on a
/// thread of the multithreaded apartment.
std::unique_ptr<source> open_wmi();

}  // namespace wmi

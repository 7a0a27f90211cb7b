#pragma once

#include <chrono>

/// Log lines about the steps of property access and publishing that took too long.
namespace rpc::timing {

using clock = std::chrono::steady_clock;

// Each writes its line only for more than 20 whole microseconds.
void report_getter(const char* class_name, const char* property_name, clock::duration spent);
void report_capture(const char* class_name, clock::duration spent);
void report_difference(const char* class_name, clock::duration spent);

}  // namespace rpc::timing

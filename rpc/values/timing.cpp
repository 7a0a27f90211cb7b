#include "rpc/values/timing.h"

#include <optional>

#include "driver/logging/logger.h"

namespace rpc::timing {
namespace {

constexpr const char* log_tag = "rpc";
constexpr std::chrono::microseconds longest_unreported{20};

std::optional<long long> slow_microseconds(clock::duration spent) {
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(spent);
    if (whole <= longest_unreported) return std::nullopt;
    return whole.count();
}

}  // namespace

void report_getter(const char* class_name, const char* property_name, clock::duration spent) {
    if (const auto time = slow_microseconds(spent)) {
        logger::global_logger.info(log_tag, "[PERF_V2]::class:%s, property:%s, getter time: %lld",
                                   class_name, property_name, *time);
    }
}

void report_capture(const char* class_name, clock::duration spent) {
    if (const auto time = slow_microseconds(spent)) {
        logger::global_logger.info(log_tag, "[PERF_V2]::class:%s, snap generation time: %lld",
                                   class_name, *time);
    }
}

void report_difference(const char* class_name, clock::duration spent) {
    if (const auto time = slow_microseconds(spent)) {
        logger::global_logger.info(log_tag, "[PERF_V2]::class:%s, snap diff time: %lld", class_name,
                                   *time);
    }
}

}  // namespace rpc::timing

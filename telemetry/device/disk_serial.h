#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class disk_failure { none, open, size_query, descriptor_query };

/// The serial number of the first physical disk, untrimmed; empty when it has none. `*failure`
/// takes the step that failed, if one did.
std::string read_disk_serial(disk_failure* failure = nullptr);

/// The serial number in a STORAGE_DEVICE_DESCRIPTOR, which comes from a driver and may be cut short
/// or lack a terminator.
std::string serial_in_descriptor(std::span<const std::uint8_t> descriptor);

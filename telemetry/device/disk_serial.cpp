#include "telemetry/device/disk_serial.h"

#include <windows.h>

#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "driver/win32/handle.h"

namespace {

bool query_device(const Handle& disk, void* buffer, DWORD size) {
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    return DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer,
                           size, &returned, nullptr);
}

disk_failure read_descriptor(std::vector<std::uint8_t>& descriptor) {
    // Without access rights, which an ordinary user would not be given and a query does not need.
    const Handle disk(CreateFileW(L"\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!disk) return disk_failure::open;

    STORAGE_DESCRIPTOR_HEADER header{};
    constexpr DWORD max_plausible_size = 64 * 1024;
    if (!query_device(disk, &header, sizeof header) || header.Size > max_plausible_size) {
        return disk_failure::size_query;
    }

    descriptor.resize(header.Size);
    if (!query_device(disk, descriptor.data(), header.Size)) return disk_failure::descriptor_query;
    return disk_failure::none;
}

}  // namespace

std::string read_disk_serial(disk_failure* failure) {
    std::vector<std::uint8_t> descriptor;
    const disk_failure outcome = read_descriptor(descriptor);
    if (failure) *failure = outcome;
    return outcome == disk_failure::none ? serial_in_descriptor(descriptor) : std::string();
}

std::string serial_in_descriptor(std::span<const std::uint8_t> descriptor) {
    constexpr std::size_t field = offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset);
    DWORD offset = 0;
    if (descriptor.size() < field + sizeof offset) return {};
    std::memcpy(&offset, &descriptor[field], sizeof offset);
    if (offset == 0 || offset >= descriptor.size()) return {};

    const auto serial = descriptor.subspan(offset);
    return {serial.begin(), std::ranges::find(serial, 0)};
}

#include "telemetry/device/endpoint_identity.h"

#define SECURITY_WIN32
#include <windows.h>

#include <lmcons.h>
#include <security.h>

#include <cstdint>

#include "driver/logging/logger.h"
#include "telemetry/device/disk_serial.h"
#include "telemetry/device/identity_hash.h"

std::string identifier_of(std::string_view source) {
    constexpr std::uint32_t offset_basis = 2166136261;
    constexpr std::uint32_t prime = 16777619;
    if (source.empty()) return {};

    std::uint32_t hash = offset_basis;
    for (const char byte : source) hash = (hash ^ static_cast<std::uint8_t>(byte)) * prime;
    return std::to_string(hash);
}

std::string get_machine_id() {
    return identifier_of(read_disk_serial());
}

namespace session_info {

std::string user_id_from(const name_lookup& lookup) {
    constexpr char tag[] = "SessionInfo";
    constexpr char step[] = "session_info::get_user_id";

    ULONG size = UNLEN + 1;
    std::string name(size, '\0');
    bool found = lookup(name.data(), &size);
    if (!found && GetLastError() == ERROR_MORE_DATA) {
        name.resize(size);
        found = lookup(name.data(), &size);
    }
    if (!found) {
        logger::global_logger.error(tag, "%s: failed to get user name. error code: %d", step,
                                    static_cast<int>(GetLastError()));
        return {};
    }
    const char* const terminated_name = name.c_str();
    logger::global_logger.info(tag, "%s: user name : %s", step, terminated_name);
    return identifier_of(terminated_name);
}

std::string get_user_id() {
    return user_id_from(
        [](char* buffer, ULONG* size) { return GetUserNameExA(NameDnsDomain, buffer, size) != 0; });
}

}  // namespace session_info

#include "telemetry/device/device_id_generator.h"

#include <windows.h>

#include <lmcons.h>

#include <array>
#include <cstdint>
#include <exception>
#include <numeric>

#include "telemetry/device/disk_serial.h"
#include "telemetry/device/hash_utility.h"
#include "telemetry/device/smbios_serial.h"
#include "telemetry/utility/debug_trace.h"
#include "telemetry/utility/env_checker.h"
#include "telemetry/utility/impersonation.h"
#include "telemetry/utility/text.h"

namespace NorvanUtility {
namespace {

constexpr std::size_t kUuidDigits = 32;

constexpr auto kAlphabet = [] {
    std::array<char, '~' - '!' + 1> characters{};
    std::iota(characters.begin(), characters.end(), '!');
    return characters;
}();

/// The result of `make`, or `fallback` after a message that names the failed `action`.
template <class Make>
std::string OrElse(const char* action, std::string_view fallback, Make make) {
    try {
        return make();
    } catch (const std::exception& error) {
        debug_trace_a(__func__, __LINE__, "Failed to %s: %s\n", action, error.what());
    } catch (...) {
        debug_trace(__func__, __LINE__, L"Failed to %hs\n", action);
    }
    return std::string(fallback);
}

std::string ThreadUserName() {
    std::array<wchar_t, UNLEN + 1> name{};
    DWORD size = name.size();
    if (GetUserNameW(name.data(), &size)) return to_utf8(name.data());
    debug_trace(__func__, __LINE__, L"Failed to get user name: %lu\n", GetLastError());
    return {};
}

int DigitValue(char digit) {
    return std::stoi(std::string(1, digit), nullptr, 16);
}

}  // namespace

constexpr std::string_view printable_alphabet(kAlphabet.data(), kAlphabet.size());

std::string mix_into_alphabet(const char* input) {
    const std::string_view bytes = input;
    std::string mixed;
    std::size_t position = 0;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        if (!bytes.empty()) position += static_cast<std::uint8_t>(bytes[i % bytes.size()]);
        mixed += kAlphabet[position % kAlphabet.size()];
    }
    return mixed;
}

namespace DeviceIdGenerator {

std::string createClientID() {
    return OrElse("createClientID", fallback_client_id, [] {
        const std::string user = getUserName();
        const std::string disk = getDiskSerialNumber();
        return createClientID(getBiosSerialNumber(), disk, user);
    });
}

std::string createClientID(const std::string& bios_serial, const std::string& disk_serial,
                           const std::string& user_name) {
    const std::string input = (bios_serial + disk_serial + user_name).append(printable_alphabet);
    return getUuid4FromString(getDeviceIdFromHashString(hash_identity(input.c_str(), false)));
}

std::string getUserName() {
    return OrElse("get user name", {}, [] {
        EnvChecker checker;
        return getUserName(checker);
    });
}

std::string getUserName(IEnvChecker& checker) {
    if (!checker.IsProcessLocalSystem()) return ThreadUserName();

    const Handle token = checker.GetExplorerToken();
    const Impersonation user(token.get());
    if (user) return ThreadUserName();
    debug_trace(__func__, __LINE__, L"Impersonation failed: %lu\n", user.error());
    return {};
}

std::string getDiskSerialNumber() {
    disk_failure failure = disk_failure::none;
    std::string serial = read_disk_serial(&failure);
    switch (failure) {
    case disk_failure::none:
        break;
    case disk_failure::open:
        debug_trace(__func__, __LINE__, L"Failed to get file handle to physical drive\n");
        break;
    case disk_failure::size_query:
        debug_trace(__func__, __LINE__, L"Failed to get output buffer size\n");
        break;
    case disk_failure::descriptor_query:
        debug_trace(__func__, __LINE__, L"Failed to get storage device descriptor\n");
        break;
    }
    return serial;
}

std::string getBiosSerialNumber() {
    debug_trace(__func__, __LINE__, L"Calling scan function for Serial Number\n");
    std::string serial = low_bytes(read_smbios_serial());
    if (serial.empty()) debug_trace(__func__, __LINE__, L"Failed to get Serial Number\n");
    return serial;
}

std::string hash_text(const std::string& text, bool cut) {
    return HashUtility::calculateSha256HashString(text).substr(
        0, cut ? kUuidDigits : std::string::npos);
}

std::string hash_identity(const char* input, bool cut) {
    return hash_text(mix_into_alphabet(input), cut);
}

std::string getDeviceIdFromHashString(const std::string& hash) {
    if (hash.size() < 2 * kUuidDigits) {
        debug_trace_a(__func__, __LINE__, "Hash string is too short: %s\n", hash.c_str());
        return {};
    }
    std::string folded;
    for (std::size_t i = 0; i < kUuidDigits; ++i) {
        folded +=
            "0123456789abcdef"[(DigitValue(hash[i]) + DigitValue(hash[i + kUuidDigits])) % 16];
    }
    return folded;
}

std::string getUuid4FromString(const std::string& text) {
    if (text.size() != kUuidDigits) {
        debug_trace(__func__, __LINE__, L"Input string does not have correct format\n");
        return {};
    }
    return text.substr(0, 8) + "-" + text.substr(8, 4) + "-4" + text.substr(13, 3) + "-8" +
           text.substr(17, 3) + "-" + text.substr(20);
}

}  // namespace DeviceIdGenerator
}  // namespace NorvanUtility

#pragma once

#include <string>
#include <string_view>

namespace NorvanUtility {

class IEnvChecker;

/// The client identifier when making the real one throws.
inline constexpr std::string_view fallback_client_id = "A0B0AF95-B63E-4250-9687-C65BCB0C88B6";

/// The characters from '!' to '~'.
extern const std::string_view printable_alphabet;

/// 94 characters of the alphabet, chosen by the first 94 bytes of `input`, which repeats if it is
/// shorter.
std::string mix_into_alphabet(const char* input);

/// Reports already sent are filed under these identifiers: no step may ever change its result.
namespace DeviceIdGenerator {

/// A text shaped like a version 4 UUID, always the same for one machine and user. Empty when the
/// system cannot hash.
std::string createClientID();
std::string createClientID(const std::string& bios_serial, const std::string& disk_serial,
                           const std::string& user_name);

// The three inputs. Each is empty when it cannot be read.

/// In UTF-8. A LocalSystem process names the user of the shell.
std::string getUserName();
std::string getUserName(IEnvChecker& checker);
std::string getDiskSerialNumber();
std::string getBiosSerialNumber();

/// SHA-256 in hexadecimal; with `cut`, only the first 32 digits.
std::string hash_text(const std::string& text, bool cut);
std::string hash_identity(const char* input, bool cut);

/// Adds the two halves of 64 hexadecimal digits, digit by digit. Empty if there are fewer.
std::string getDeviceIdFromHashString(const std::string& hash);

/// Lays 32 digits out as a UUID, over two of them the version and the variant. Else empty.
std::string getUuid4FromString(const std::string& text);

}  // namespace DeviceIdGenerator
}  // namespace NorvanUtility

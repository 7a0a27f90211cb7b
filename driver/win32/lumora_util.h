#pragma once

#include <cstdint>
#include <string>

namespace LumoraUtil {

/// A new UUID in lower case, without braces; empty when the system cannot make one.
std::string CreateGuid();

/// A text shaped like a UUID. It is predictable: good for a name, never for a secret.
std::string CreateRandomGuid();

/// Whether any installed product has this upgrade code.
bool IsMsiInstalled(const wchar_t* upgrade_code);

std::string WideToUtf8(const std::wstring& text);

/// When the user was last shown the screen-recording notice for a host agent, in milliseconds
/// since 1970. A failed read leaves `*time` alone.
bool GetSrNotificationTime(const std::string& identifier, std::uint64_t* time);
bool SetSrNotificationTime(const std::string& identifier, const std::uint64_t* time);

}  // namespace LumoraUtil

#pragma once

#include <string>

namespace NorvanUtility::HashUtility {

/// 64 lower-case hexadecimal digits; empty when the system cannot hash.
std::string calculateSha256HashString(const std::string& text);

}  // namespace NorvanUtility::HashUtility

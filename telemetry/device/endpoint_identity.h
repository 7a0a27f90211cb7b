#pragma once

#include <string>

// Both identifiers are a 32-bit hash in decimal, worked out anew by every call. They are empty
// when there is nothing to hash.

/// Stands for the serial number of the first physical disk.
std::string get_machine_id();

namespace session_info {

/// Stands for the user's name, qualified by the DNS name of the account's domain.
std::string get_user_id();

}  // namespace session_info

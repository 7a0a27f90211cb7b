#pragma once

#include <functional>
#include <string>
#include <string_view>

/// The 32-bit FNV-1a hash in decimal; empty for an empty source.
std::string identifier_of(std::string_view source);

namespace session_info {

/// Fills a buffer as GetUserNameExA does: false with the last error set, and `*size` then tells
/// the room that is needed.
using name_lookup = std::function<bool(char* buffer, unsigned long* size)>;

std::string user_id_from(const name_lookup& lookup);

}  // namespace session_info

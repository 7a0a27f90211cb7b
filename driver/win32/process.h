#pragma once

#include <string>

#include "driver/win32/handle.h"

/// Finding and starting programs. A name is resolved once, so that the file whose signer was
/// checked is the file that runs.
namespace win32 {

/// The full path that the system's file search finds for a name; empty when it finds none.
std::wstring search_path(const wchar_t* name);

/// A path resolved against the current directory; empty on failure.
std::wstring full_path(const wchar_t* path);

STARTUPINFOW default_startup() noexcept;

/// Starts the program at a full path, without arguments. Handles are inherited only when `startup`
/// names standard handles. Empty on failure; the last error says why.
Handle start_process(const std::wstring& path, STARTUPINFOW startup = default_startup());

}  // namespace win32

#pragma once

#include <span>
#include <string>

#include "driver/win32/handle.h"

/// Finding and starting programs. The driver's own files are looked for beside the client's program
/// and in the system folder only: never in the current directory or along PATH.
namespace win32 {

/// The full path of a file of that name beside the client's program, else in the system folder;
/// empty when neither holds one.
std::wstring sibling_path(const wchar_t* name);

/// A path resolved against the current directory; empty on failure.
std::wstring full_path(const wchar_t* path);

/// The path of an open file as the file system found it, with every link on the way resolved, in
/// the form that `plain_path` gives; empty when it cannot be had, or does not lead to that file.
std::wstring final_path(HANDLE file);

/// A path of the `\\?\` form as the plain or UNC path of the same file, where one fits in
/// MAX_PATH, since not every function that starts or loads takes the other form; else unchanged.
std::wstring plain_path(std::wstring path);

STARTUPINFOW default_startup() noexcept;

/// Starts the program at a full path, without arguments. When `startup` names standard handles,
/// the program inherits those and no other handle; otherwise it inherits none. Empty on failure;
/// the last error says why.
Handle start_process(const std::wstring& path, STARTUPINFOW startup = default_startup());

}  // namespace win32

#pragma once

#include <string>

/// The machine's serial number from the Windows Runtime; empty where that has no SMBIOS class.
std::wstring read_smbios_serial();

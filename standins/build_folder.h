#pragma once

#include <filesystem>

#include "standins/program_path.h"

/// Where the build puts the stand-ins and the DLL: every program in bin/, but for the clients'
/// programs, which go in a folder of their own below it, whose name holds a blank as an installed
/// client's does. Their siblings are installed beside them.
namespace standin {

inline constexpr wchar_t kClientFolder[] = L"ZNP Client";

/// The folder of the running program.
inline std::filesystem::path ProgramFolder() {
    return std::filesystem::path(ProgramPath()).parent_path();
}

/// bin/, where the build puts the DLL, the siblings' originals and the other programs.
inline std::filesystem::path BuildFolder() {
    const std::filesystem::path program = ProgramFolder();
    return program.filename() == kClientFolder ? program.parent_path() : program;
}

}  // namespace standin

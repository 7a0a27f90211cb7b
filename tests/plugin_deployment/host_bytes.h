#pragma once

#include <string>

#include "tests/rpc/wire.h"

/// Pieces of messages as `Hex` text with mode word 1, written by hand.
namespace test {

inline const std::string kEngine = " 00 0100000000000000 ";
inline const std::string kInstaller = " 00 0200000000000000 ";
inline const std::string kPrototype = " 00 0900000000000000 ";
inline const std::string kEmptyList = " 00000000 ";
inline const std::string kOneValue = " 01000000 ";
inline const std::string kSuccess = " 00000000 ";

inline const std::string kOwnVersion = " 04000000 01000000 35000000 00000000 0A000000 ";
inline const std::string kZeroVersion = " 04000000 00000000 00000000 00000000 00000000 ";
inline const std::string kPackage =
    " 06000000 03000000 'abc' 01000000 'v' 01000000 'u'"
    " 04000000 01000000 02000000 03000000 04000000 01000000 'i' 01000000 'p' ";

// What a host sends first: the engine control becomes object 1 and the installer object 2, with
// the callbacks 4 and 5.
inline const Bytes kOpening[] = {
    Message("0000 0000" + kPrototype + kEmptyList),
    Message("0100 0000" + kPrototype + kEmptyList),
    Message("0100 0140" + kInstaller + kOneValue + "00 04000000"),
    Message("0100 0240" + kInstaller + kOneValue + "00 05000000"),
};

inline const Bytes kPromptAndInstall =
    Message("0100 0300" + kInstaller + "02000000" + kPackage + "02000000 'pn'");
inline const Bytes kDestroyInstaller =
    Hex("01000000 19000000 0100 0010 00 0200000000000000 00000000");

}  // namespace test

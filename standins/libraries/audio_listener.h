#pragma once

#include <cstdint>

namespace standin {

/// What the audio listener's late calls found, written while the library is unloaded into memory
/// of the caller's, which outlives the library.
struct LateSinkCalls {
    std::uint32_t taken = 0;   ///< Sinks taken before the driver began to take them off.
    std::uint32_t freed = 0;   ///< Of those, the ones that were gone by the unload.
    std::uint32_t called = 0;  ///< The others, called then.
};

}  // namespace standin

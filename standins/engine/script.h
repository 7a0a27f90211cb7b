#pragma once

#include <cstdint>

/// How a test talks to the stand-in engine: with op ids that the driver relays unread. The engine
/// echoes every other message, but wraps those with an id of the driver's own in `kHeard`.
namespace standin::engine {

enum class Op : std::uint16_t {
    // From the engine.
    kStarted = 0x7e00,  ///< Its process id, then its configuration text.
    kHeard,             ///< A message with an op id from 0x0f to 0x15.

    // To the engine. It answers those marked with an arrow under the same id.
    kSay,           ///< A message to write as it is.
    kStream,        ///< A count and a size: writes so many messages of that size, under this id.
    kAttachRing,    ///< An attach text -> nothing.
    kReadRing,      ///< -> the ring's header, then its unread frames, which it consumes.
    kStallRing,     ///< Takes the ring's mutex and keeps it -> nothing.
    kAwaitRingEnd,  ///< -> nothing, once the ring's terminate event is set.
    kStopReading,   ///< -> nothing; then reads no more, and ends when its pipe closes.
    kFreeRing,      ///< Gives back the mutex that it kept -> nothing.
    kInherited,     ///< -> the values of the handles that it inherited, but for its standard ones.
    kAccessLists,   ///< -> the access lists of its pipe and its standard input: SDDL, each ended.
    kAwaitData,     ///< Waits up to a time in ms for the ring's data event -> a `Wake` word.
};

/// What a wait for the ring's data event found.
enum Wake : std::uint32_t {
    kNotSet = 0,           ///< It was not set within the time.
    kSetBefore = 1,        ///< It was already set as the wait began.
    kSetWhileWaiting = 2,  ///< It was set while the engine waited.
};

/// With this in its environment, the engine first lets another process try its pipe. If that one
/// is sent anything, the engine's configuration text is reported as "overheard", and if it finds
/// no pipe to try, as "unreached".
inline constexpr char kIntruder[] = "STANDIN_ENGINE_INTRUDER";

/// With this in its environment, the engine first makes a pipe of its own under its pipe's name, as
/// any process of the user might, and holds it while it connects. If that pipe is made, the
/// engine's configuration text is reported as "squatted".
inline constexpr char kSquatter[] = "STANDIN_ENGINE_SQUATTER";

/// With this in its environment, the engine ends once it has read its configuration, before it
/// opens its pipe, as one that crashes at its start would.
inline constexpr char kEndAtStart[] = "STANDIN_ENGINE_END_AT_START";

}  // namespace standin::engine

#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/client/records.h"

/// The entries that the driver calls in the client's module tables.
namespace client {

/// Entry `Index` of the table that `table` points to.
template <std::size_t Index, class Signature>
struct Entry;

template <std::size_t Index, class Result, class... Arguments>
struct Entry<Index, Result(Arguments...)> {
    /// Gives `fallback` without a call when the client supplied no such table or entry.
    static Result Call(const void* table, Result fallback, Arguments... arguments) {
        using Procedure = Result (*)(Arguments...);
        const Procedure procedure = table ? static_cast<const Procedure*>(table)[Index] : nullptr;
        return procedure ? procedure(arguments...) : fallback;
    }
};

/// "NRVENG"
namespace engine {
using SetInformation =
    Entry<7, int(std::uint32_t engine, std::uint32_t set_class, void* data, std::uint32_t size)>;
}

/// "REDUZOVAR"
namespace settings {
using ReadString = Entry<2, int(const char* section, const char* key, const char* fallback,
                                char* buffer, std::uint32_t size)>;
using ReadInteger = Entry<5, std::int32_t(const char* section, const char* key, std::int32_t)>;
using QueryHostAgent = Entry<16, std::int32_t(wchar_t* buffer, std::uint32_t capacity)>;
}  // namespace settings

/// "NRVWLAY"
namespace layout {
using ReadPair = int(std::uint32_t* x, std::uint32_t* y);
using WindowCallback = void (*)(std::uint32_t flags, void* context);
using MonitorCallback = void (*)(const MonitorLayout* layout, void* context);

using ReadPosition = Entry<6, ReadPair>;
using ReadViewport = Entry<8, ReadPair>;
using ReadScaleDenominator = Entry<14, ReadPair>;
using ReadScaleNumerator = Entry<16, ReadPair>;
using RegisterWindowCallback = Entry<35, int(WindowCallback, void* context, std::uint32_t* handle)>;
using UnregisterWindowCallback = Entry<36, int(std::uint32_t handle)>;
using FindWindowRecord = Entry<41, int(std::uint32_t remote_window, const WindowRecord** record)>;
using RegisterMonitorCallback =
    Entry<54, int(MonitorCallback, void* context, std::uint32_t* handle, std::uint32_t kind)>;
using UnregisterMonitorCallback = Entry<55, int(std::uint32_t handle, std::uint32_t kind)>;
}  // namespace layout

}  // namespace client

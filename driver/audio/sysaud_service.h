#pragma once

#include <functional>
#include <span>

#include "driver/audio/interfaces.h"
#include "driver/win32/library.h"

/// Joins one engine to the system-audio service of mirpc.dll. `process_data` must not overlap with
/// `open` or `close`.
class SysaudService {
public:
    static constexpr wchar_t kLibrary[] = L"mirpc.dll";

    /// Is given the service's data for the engine, on the library's thread.
    using DataCallback = std::function<void(std::span<const std::uint8_t>)>;

    SysaudService(kiro::system_audio_provider* provider, std::uint16_t context_id,
                  DataCallback callback);
    SysaudService(const SysaudService&) = delete;
    SysaudService& operator=(const SysaudService&) = delete;
    ~SysaudService() { close(); }

    /// False when the library is missing or refuses.
    bool open();
    bool process_data(std::span<const std::uint8_t> data);
    void close() noexcept;

private:
    using Endpoint = void*;
    using Callback = void(WINAPI*)(const std::uint8_t* data, std::uint32_t size, void* context);
    using CreateService = Endpoint(WINAPI*)(Callback, void* context, kiro::system_audio_provider*);
    using ProcessData = void(WINAPI*)(Endpoint, const std::uint8_t* data, std::uint32_t size);
    using CloseEndpoint = void(WINAPI*)(Endpoint);

    static void WINAPI sysaud_cb(const std::uint8_t* data, std::uint32_t size,
                                 void* context) noexcept;

    kiro::system_audio_provider* const provider_;
    const std::uint16_t context_id_;
    const DataCallback callback_;

    const win32::library library_ = win32::library::load_sibling(kLibrary);
    const CreateService create_service_ = library_.find<CreateService>("sysaud_create_service");
    const ProcessData process_data_ = library_.find<ProcessData>("sysaud_process_data");
    const CloseEndpoint close_endpoint_ = library_.find<CloseEndpoint>("sysaud_close_endpoint");
    Endpoint endpoint_ = nullptr;
};

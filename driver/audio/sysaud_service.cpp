#include "driver/audio/sysaud_service.h"

#include <utility>

#include "driver/logging/contain.h"

SysaudService::SysaudService(kiro::system_audio_provider* provider, std::uint16_t context_id,
                             DataCallback callback)
    : provider_(provider), context_id_(context_id), callback_(std::move(callback)) {}

bool SysaudService::open() {
    if (!endpoint_ && create_service_ && process_data_ && close_endpoint_) {
        endpoint_ = create_service_(sysaud_cb, this, provider_);
    }
    if (!endpoint_) LUMORA_TRACE_ERROR("context %u: no service", context_id_);
    return endpoint_ != nullptr;
}

bool SysaudService::process_data(std::span<const std::uint8_t> data) {
    if (!endpoint_) {
        LUMORA_TRACE_ERROR("context %u: not open", context_id_);
        return false;
    }
    process_data_(endpoint_, data.data(), data.size());
    return true;
}

void SysaudService::close() noexcept {
    if (endpoint_) close_endpoint_(std::exchange(endpoint_, nullptr));
}

void WINAPI SysaudService::sysaud_cb(const std::uint8_t* data, std::uint32_t size,
                                     void* context) noexcept {
    if (!context) return LUMORA_TRACE_ERROR("no context");
    Contain([&] { static_cast<SysaudService*>(context)->callback_({data, data ? size : 0}); });
}

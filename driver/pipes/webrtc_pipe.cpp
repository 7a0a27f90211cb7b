#include "driver/pipes/webrtc_pipe.h"

#include "driver/logging/trace.h"
#include "driver/pipes/pipe_ends.h"

WebrtcPipe::WebrtcPipe() {
    LUMORA_TRACE("%p", static_cast<void*>(this));
}

WebrtcPipe::~WebrtcPipe() {
    DetachCallback();
    LUMORA_TRACE("%p", static_cast<void*>(this));
}

bool WebrtcPipe::CreateClientPipe(const std::string& name, std::uint32_t timeout_ms) {
    if (connection_) return false;
    connection_ = PipeClient::Create(name, OnPipeEvent, this, timeout_ms);
    return connection_ != nullptr;
}

bool WebrtcPipe::CreateServerPipe(const std::string& name, PSECURITY_DESCRIPTOR security,
                                  bool first_instance, std::uint32_t max_instances) {
    if (connection_) return false;
    connection_ =
        PipeServer::Create(name, security, OnPipeEvent, this, first_instance, max_instances);
    return connection_ != nullptr;
}

bool WebrtcPipe::Write(std::span<const std::uint8_t> message) {
    return connection_ && connection_->Write(message);
}

void WebrtcPipe::DetachCallback() {
    if (connection_) connection_->SetReadCallback(nullptr, nullptr);
}

bool WebrtcPipe::OnPipeMessageRead(std::span<const std::uint8_t> message) {
    LUMORA_TRACE("%zu bytes", message.size());
    return true;
}

void WebrtcPipe::OnPipeConnected() {
    LUMORA_TRACE("connected");
}

void WebrtcPipe::OnPipeDisconnected() {
    LUMORA_TRACE("disconnected");
}

void WebrtcPipe::OnPipeReadError() {
    LUMORA_TRACE_ERROR("read error");
}

void WebrtcPipe::OnPipeEvent(PipeEvent event, PipeConnection*,
                             std::span<const std::uint8_t> message, void* context) {
    auto& pipe = *static_cast<WebrtcPipe*>(context);
    switch (event) {
    case PipeEvent::kMessage:
        pipe.OnPipeMessageRead(message);
        break;
    case PipeEvent::kConnected:
        pipe.OnPipeConnected();
        break;
    case PipeEvent::kDisconnected:
        pipe.OnPipeDisconnected();
        break;
    default:
        pipe.OnPipeReadError();
    }
}

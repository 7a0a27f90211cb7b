// The ops that a WebrtcInstance reads and writes itself. All others pass through it untouched.

#include "driver/client/connection_file.h"
#include "driver/engine/webrtc_instance.h"
#include "driver/logging/trace.h"

bool WebrtcInstance::HandleOpMessage(op::bytes message) {
    if (message.empty()) return false;  // The host accepts no empty context data.

    op::op_header header;
    op::op_data_handler::deserialize_cmd_hdr(header, message);
    if (header.id != op::viewport_mapping && header.id != op::auxiliary_data) {
        return manager_.SendGvcpDataC2H(context_id_, message);
    }

    op::op_data_handler decoder;
    decoder.deserialize(header, message);
    if (decoder.empty()) return false;
    const op::bytes payload = decoder.view();
    if (header.id == op::viewport_mapping) {
        return HandleViewportMapping(
            op::read_record<op::viewport_mapping_payload>(payload).value());
    }

    const auto prefix = op::read_record<op::auxiliary_prefix>(payload).value();
    if (prefix.type == op::data_type::for_host_0 || prefix.type == op::data_type::for_host_1) {
        return manager_.SendGvcpDataC2H(context_id_, message);
    }
    return HandleAuxillaryData(prefix, payload.subspan(sizeof prefix));
}

bool WebrtcInstance::HandleViewportMapping(const op::viewport_mapping_payload& request) {
    const bool seamless = WindowState().Has(WLAYState::kSeamless);
    const auto mapped =
        manager_.GetMappedWindow(seamless ? std::optional(request.window) : std::nullopt);
    if (!mapped) {
        LUMORA_TRACE_ERROR("context %u: window %#x is not shown", context_id_, request.window);
        return false;
    }
    return SendOp(op::viewport_mapping, op::viewport_mapping_payload{request.window, *mapped});
}

bool WebrtcInstance::HandleAuxillaryData(const op::auxiliary_prefix& prefix, op::bytes data) {
    if (data.size() != prefix.length) return false;
    LUMORA_TRACE("type %u, %u bytes", static_cast<unsigned>(prefix.type), prefix.length);
    switch (prefix.type) {
    case op::data_type::system_audio:
        return HandleAudioData(data);
    case op::data_type::notification:
        return HandleNotificationData(data);
    default:
        return false;
    }
}

bool WebrtcInstance::HandleAudioData(op::bytes data) {
    const auto service = AudioService();
    if (!service) LUMORA_TRACE_ERROR("context %u: system audio is off", context_id_);
    return service && service->process_data(data);
}

bool WebrtcInstance::HandleNotificationData(op::bytes data) {
    const auto kind = op::read_record<op::notification_kind>(data);
    if (!kind) {
        LUMORA_TRACE_ERROR("only %zu bytes", data.size());
        return false;
    }
    if (*kind != op::notification_kind::screen_recording_started) {
        LUMORA_TRACE_ERROR("unknown kind %u", static_cast<unsigned>(*kind));
        return false;
    }
    manager_.NotifySRRecording();
    return true;
}

void WebrtcInstance::SendClientSettings() {
    op::client_settings settings;
    read_client_config_field("StoreServiceRecordId", settings.store_service_record_id);
    read_client_config_field("TarnLoftDiscoveryURL", settings.discovery_url);
    read_client_config_field("StoreUsername", settings.store_username);
    read_client_config_field("EventHubEndpoint", settings.event_hub_endpoint);
    read_client_config_field("EventHubTokenExpiry", settings.token_expiry);
    read_client_config_field("CustomerId", settings.customer_id);
    read_client_config_field("EventHubTokenEncoding", settings.token_encoding);
    read_event_hub_token(settings.token.data(), settings.token.size());
    SendAuxiliaryData(op::auxiliary_data, op::data_type::client_settings, &settings,
                      sizeof settings);
}

void WebrtcInstance::SendAudioData(op::bytes data) {
    SendAuxiliaryData(op::auxiliary_data, op::data_type::system_audio, data.data(), data.size());
}

// The encoder makes no message of empty data.
bool WebrtcInstance::SendAuxiliaryData(op::op_id id, op::data_type type, const void* data,
                                       std::uint32_t size) {
    return SendOp(id, op::auxiliary_prefix{size, type}, data);
}

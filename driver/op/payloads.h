#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "driver/instance/layout.h"

/// The messages on an engine's pipe; docs/protocols.md describes them.
namespace op {

/// The ops up to 0x0e are between the engine and the host: the driver knows only their shapes.
enum op_id : std::uint16_t {
    record_list_00,
    record_list_01,
    blob_02,
    fixed4_03,
    fixed4_04,
    fixed4_05,
    fixed20_06,
    fixed8_07,
    entry_list_08,
    fixed8_09,
    fixed4_0a,
    fixed4_0b,
    fixed12_0c,
    fixed12_0d,
    fixed8_0e,
    window_scale,
    window_position,
    seamless_mode,
    monitor_layout,
    viewport_mapping,
    auxiliary_data,
    seamless_event,
};
static_assert(window_scale == 0x0f && seamless_event == 0x15);

struct op_header {
    op_id id = record_list_00;
    std::uint16_t reserved = 0;
};
static_assert(sizeof(op_header) == 4);

struct window_scale_payload {
    double horizontal;
    double vertical;
};
static_assert(sizeof(window_scale_payload) == 16);

struct window_position_payload {
    WLAYState::Pair position;
    WLAYState::Pair viewport;
};
static_assert(sizeof(window_position_payload) == 16);

struct seamless_mode_payload {
    std::uint32_t seamless;
};

struct viewport_mapping_payload {
    std::uint32_t window;
    std::uint32_t mapped_window;
};
static_assert(sizeof(viewport_mapping_payload) == 8);

enum class data_type : std::uint32_t {
    for_host_0 = 0,
    for_host_1 = 1,
    client_settings = 3,
    system_audio = 4,
    notification = 6,

    window_moved = 0,  ///< The one type of `seamless_event`.
};

/// Precedes the data of `auxiliary_data` and `seamless_event`.
struct auxiliary_prefix {
    std::uint32_t length;
    data_type type;
};
static_assert(sizeof(auxiliary_prefix) == 8);

enum class notification_kind : std::uint32_t { screen_recording_started = 0 };

struct client_settings {
    std::array<char, 520> discovery_url{};
    std::array<char, 260> store_service_record_id{};
    std::array<char, 520> store_username{};
    std::array<char, 260> token_encoding{};
    std::array<char, 260> customer_id{};
    std::array<char, 1040> event_hub_endpoint{};
    std::array<char, 260> token_expiry{};
    std::array<char, 2600> token{};
};
static_assert(sizeof(client_settings) == 5720 && offsetof(client_settings, store_username) == 780 &&
              offsetof(client_settings, event_hub_endpoint) == 1820 &&
              offsetof(client_settings, token) == 3120);

window_scale_payload make_window_scale(const WLAYState& state);
window_position_payload make_window_position(const WLAYState& state);
seamless_mode_payload make_seamless_mode(const WLAYState& state);

}  // namespace op

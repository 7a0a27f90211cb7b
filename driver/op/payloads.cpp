#include "driver/op/payloads.h"

namespace op {
namespace {

double ratio(std::uint32_t numerator, std::uint32_t denominator) {
    return denominator == 0 ? 1.0 : static_cast<double>(numerator) / denominator;
}

}  // namespace

window_scale_payload make_window_scale(const WLAYState& state) {
    if (!state.Has(WLAYState::kHasScale)) return {1.0, 1.0};
    return {ratio(state.scale_numerator.x, state.scale_denominator.x),
            ratio(state.scale_numerator.y, state.scale_denominator.y)};
}

window_position_payload make_window_position(const WLAYState& state) {
    return {state.Has(WLAYState::kHasPosition) ? state.position : WLAYState::Pair{},
            state.viewport};
}

seamless_mode_payload make_seamless_mode(const WLAYState& state) {
    return {state.Has(WLAYState::kSeamless)};
}

}  // namespace op

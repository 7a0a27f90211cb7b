#include "rpc/base/packet.h"

#include "rpc/base/error.h"

namespace rpc {
namespace {

// Room for all but the rarest messages.
constexpr std::size_t initial_capacity = 256;

}  // namespace

packet::packet() : buffer_(initial_capacity) {
    store_length();
}

packet::packet(std::span<const std::uint8_t> received)
    : buffer_(received.begin(), received.end()),
      length_(static_cast<std::uint32_t>(received.size())) {}

std::optional<packet> packet::from_received(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_size || bytes.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return packet(bytes);
}

header packet::header_block() const noexcept {
    header value;
    std::memcpy(&value, buffer_.data(), header_size);
    return value;
}

void packet::set_header_block(const header& value) noexcept {
    std::memcpy(buffer_.data(), &value, header_size);
    store_length();
}

void packet::refuse() {
    throw exception(errc::generic_error);
}

void packet::grow(std::uint32_t length) {
    buffer_.resize(std::max<std::size_t>(length, buffer_.size() + buffer_.size() / 2));
}

}  // namespace rpc

#pragma once

#include "driver/core/buffer_list.h"

/// The packets that wait for the channel. Any thread pushes; one at a time gets and pops.
class IWebrtcDataPacket {
public:
    virtual ~IWebrtcDataPacket() = default;

    /// Queues all of `packets` or none of it. All but the last packet are of the queue's size.
    virtual bool PushPacket(std::span<const std::uint8_t> packets) = 0;

    /// The oldest packet, valid until it is popped; empty when there is none.
    virtual std::span<const std::uint8_t> GetPacket() = 0;
    virtual void PopPacket() = 0;

    virtual void Abort() = 0;
};

class LumoraOutgoingData final : public IWebrtcDataPacket {
public:
    explicit LumoraOutgoingData(std::uint16_t packet_size) : packet_size_(packet_size) {}

    bool PushPacket(std::span<const std::uint8_t> packets) override {
        const auto token = buffers_.Reserve(packets.size());
        buffers_.Write(token, packets);
        return buffers_.Commit(token);
    }

    std::span<const std::uint8_t> GetPacket() override { return buffers_.Get(packet_size_); }
    void PopPacket() override { buffers_.Pop(); }
    void Abort() override { buffers_.Abort(); }

private:
    const std::uint16_t packet_size_;
    BufferList buffers_{/*blocking=*/false};
};

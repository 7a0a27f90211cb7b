#pragma once

#include <atomic>

#include "driver/core/write_queue.h"
#include "driver/win32/handle.h"

class IByteStreamTransactionalWriter {
public:
    enum class Token : std::uint32_t { kNone = 0, kOpen = 0xFFFFFFFF };

    virtual ~IByteStreamTransactionalWriter() = default;

    /// Opens a transaction, which keeps all other threads waiting until `Commit`. `kNone` when the
    /// calling thread has one open already, or there is no memory.
    virtual Token Reserve(std::size_t size) = 0;
    virtual bool Write(Token token, std::span<const std::uint8_t> data) = 0;

    /// False, and nothing is queued, unless all that was reserved has been written.
    virtual bool Commit(Token token) = 0;
};

/// For one reader at a time.
class IBufferReader {
public:
    virtual ~IBufferReader() = default;

    /// Up to `limit` bytes of the oldest buffer, valid until `Pop`; empty when there is none.
    virtual std::span<const std::uint8_t> Get(std::size_t limit) = 0;

    /// Consumes what the last `Get` gave.
    virtual void Pop() = 0;
};

/// A first-in, first-out list of buffers between any number of writers and one reader.
class BufferList final : public IByteStreamTransactionalWriter, public IBufferReader {
public:
    /// With `blocking`, `Get` waits for data or for `Abort`. Without, no call enters the kernel.
    explicit BufferList(bool blocking);

    Token Reserve(std::size_t size) override;
    bool Write(Token token, std::span<const std::uint8_t> data) override;
    bool Commit(Token token) override;

    std::span<const std::uint8_t> Get(std::size_t limit) override;
    void Pop() override;

    /// From now on `Get` does not wait.
    void Abort();

private:
    void WakeReader() const;

    const SimpleEvent data_available_;  ///< Only a blocking list has it.
    std::atomic<bool> aborted_ = false;
    WriteQueue queue_;
    std::size_t last_length_ = 0;
};

#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/pipes/overlapped_operation.h"
#include "driver/win32/critical_section.h"

class PipeConnection;

enum class PipeEvent : std::uint32_t { kMessage, kConnected, kDisconnected };

/// Runs on the polling thread under the connection's lock. It may write to the connection.
using PipeReadCallback = void (*)(PipeEvent event, PipeConnection* connection,
                                  std::span<const std::uint8_t> message, void* context);

/// One end of an overlapped message pipe. It moves data only while it is in a `PipeConnectionSet`
/// that some thread polls. Any error counts as a disconnect, after which a server waits for the
/// next client. A client, and a server that admits only one process, are closed for good by it;
/// such a server also closes for good when its process ends before it has connected.
class PipeConnection {
public:
    enum class PollResult { kConnected, kDisconnected, kNoChange };

    /// A peer that stops reading, or never comes, and one that writes without end, would otherwise
    /// hold the caller's memory without bound. Beyond either limit the connection ends as a
    /// disconnect would.
    static constexpr std::size_t kSendQueueLimit = 64 << 20;
    static constexpr std::size_t kMessageLimit = 64 << 20;

    PipeConnection(PipeReadCallback callback, void* context)
        : callback_(callback), context_(context) {}
    virtual ~PipeConnection();

    virtual bool IsServer() const = 0;

    /// Queues one message, from any thread, without waiting for the pipe or for a callback. It
    /// stays queued until there is a peer; a disconnect drops it. False, and nothing is kept, once
    /// the connection is closed for good, or when the queue would pass `kSendQueueLimit`: that
    /// ends the connection.
    bool Write(std::span<const std::uint8_t> message);

    /// Once this returns, the former callback is not running and is not called again.
    void SetReadCallback(PipeReadCallback callback, void* context);

    /// Makes a server turn away, unheard and unreported, every client but this process, and end as
    /// at a disconnect if the process ends before it connects. The handle is kept until then, which
    /// also keeps the process's id from passing to another. Before the connection joins a set.
    void AdmitOnly(Handle process);

    /// For `PipeConnectionSet`: each `Poll` function is called when its handle is signalled. Until
    /// the awaited process connects nothing can be written, so its handle stands in for the write
    /// event; only the polling thread changes that.
    HANDLE ReadEvent() const { return read_.Event().get(); }
    HANDLE WriteEvent() const {
        return awaited_process_ ? awaited_process_.get() : write_.Event().get();
    }
    PollResult PollRead();
    PollResult PollWrite();

protected:
    static constexpr std::size_t kInitialCapacity = 2048;

    bool PrepareBuffers(const std::string& name);
    void OnConnected();

    Handle pipe_;

private:
    enum class SendState { kOpen, kOverflowed, kClosed };

    PollResult PollConnect();
    PollResult PollAwaitedProcess();
    PollResult Admit();
    void OnDisconnected(bool peer_ended = false);
    void DropPeer();
    template <class NextState>
    bool DropSendQueue(NextState next_state);
    void CloseForGood();
    void ReportDisconnect();
    void Notify(PipeEvent event, std::span<const std::uint8_t> message = {});

    PollResult StartRead();
    PollResult OnReadError(DWORD error);
    bool GrowReceiveBuffer();

    DWORD WriteNext();
    std::optional<std::span<const std::uint8_t>> NextBytesToWrite();
    void OnWritten(DWORD bytes);
    bool SendQueueOverflowed();
    void RestWriter();  ///< Under the queue lock.

    /// Held while polling, callbacks included. Guards all but the send queue.
    nrvb::CriticalSection lock_;
    PipeReadCallback callback_;
    void* context_;
    std::string name_;
    std::optional<std::uint32_t> admitted_process_;
    Handle awaited_process_;  ///< The admitted process, until it has connected.
    bool connected_ = false;
    bool disconnect_reported_ = false;

    OverlappedOperation read_;  ///< A server's connect, while there is no client.
    std::vector<std::uint8_t> receive_buffer_;
    std::size_t filled_ = 0;

    OverlappedOperation write_;
    std::size_t written_ = 0;  ///< Of the first queued message.

    /// Taken last, and never held across a callback.
    nrvb::CriticalSection queue_lock_;
    std::list<std::vector<std::uint8_t>> send_queue_;
    std::size_t queued_bytes_ = 0;
    SendState send_state_ = SendState::kOpen;
    bool writer_idle_ = false;  ///< Connected, and only `Write` will set the write event again.
};

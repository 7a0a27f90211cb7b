#include "driver/pipes/pipe_connection.h"

#include <algorithm>
#include <utility>

#include "driver/logging/contain.h"
#include "driver/pipes/pipe_trace.h"

namespace {

constexpr char kPollRead[] = "PipeConnection::PollRead";
constexpr char kPollWrite[] = "PipeConnection::PollWrite";

ULONG ClientProcessId(HANDLE pipe) {
    ULONG process_id = 0;
    GetNamedPipeClientProcessId(pipe, &process_id);
    return process_id;
}

void TraceConnectResult(DWORD error) {
    PIPE_TRACE(kPollRead, "%s(): ConnectNamedPipe() returns %u (lastError = %u).",
               unsigned{error == ERROR_SUCCESS}, unsigned{error});
    switch (error) {
    case ERROR_IO_PENDING:
        break;
    case ERROR_SUCCESS:
        PIPE_TRACE(kPollRead, "%s(): ConnectNamedPipe operation failed (error=%u).",
                   unsigned{error});
        break;
    case ERROR_PIPE_CONNECTED:
        PIPE_TRACE(kPollRead, "%s(): Pipe client connected (ERROR_PIPE_CONNECTED).");
        break;
    case ERROR_BROKEN_PIPE:
        PIPE_TRACE(kPollRead,
                   "%s(): Pipe client disconnected (ERROR_BROKEN_PIPE before connecting).");
        break;
    case ERROR_NO_DATA:
        PIPE_TRACE(kPollRead, "%s(): Pipe client disconnected (ERROR_NO_DATA before connecting).");
        break;
    default:
        PIPE_TRACE(kPollRead, "%s(): ConnectNamedPipe() failed with last error: %d",
                   static_cast<int>(error));
    }
}

void TraceWriteError(DWORD error) {
    if (error == ERROR_NO_DATA) {
        PIPE_TRACE(kPollWrite, "%s(): Pipe client disconnected (ERROR_NO_DATA).");
    } else if (error == ERROR_BROKEN_PIPE) {
        PIPE_TRACE(kPollWrite, "%s(): Pipe disconnected (ERROR_BROKEN_PIPE).");
    } else {
        PIPE_TRACE(kPollWrite, "%s(): Pipe write failed.  Error: %d", static_cast<int>(error));
    }
}

}  // namespace

PipeConnection::~PipeConnection() {
    if (!pipe_) return;
    read_.CancelAndWait(pipe_.get());
    write_.CancelAndWait(pipe_.get());
    PIPE_TRACE("PipeConnection::~PipeConnection", "%s(): Closing pipe.");
}

bool PipeConnection::PrepareBuffers(const std::string& name) {
    name_ = name;
    receive_buffer_.resize(kInitialCapacity);
    // The signalled read event makes the first poll listen or read.
    return write_.Event() && read_.Event().Set();
}

bool PipeConnection::Write(std::span<const std::uint8_t> message) {
    decltype(send_queue_) added;
    if (message.size() <= kSendQueueLimit) added.emplace_back(message.begin(), message.end());

    const std::scoped_lock lock(queue_lock_);
    if (send_state_ != SendState::kOpen) return false;
    if (message.size() > kSendQueueLimit - queued_bytes_) {
        // The pipe thread ends the connection, since a writer must not wait for it. Until a peer
        // has connected, the read event may be the only one of the two that is waited on.
        send_state_ = SendState::kOverflowed;
        write_.Event().Set();
        read_.Event().Set();
        return false;
    }
    queued_bytes_ += message.size();
    send_queue_.splice(send_queue_.end(), added);
    if (std::exchange(writer_idle_, false)) write_.Event().Set();
    return true;
}

void PipeConnection::SetReadCallback(PipeReadCallback callback, void* context) {
    const std::scoped_lock lock(lock_);
    callback_ = callback;
    context_ = context;
}

void PipeConnection::AdmitOnly(Handle process) {
    const std::scoped_lock lock(lock_);
    admitted_process_ = GetProcessId(process.get());
    awaited_process_ = std::move(process);
}

void PipeConnection::Notify(PipeEvent event, std::span<const std::uint8_t> message) {
    if (callback_) Contain([&] { callback_(event, this, message, context_); });
}

PipeConnection::PollResult PipeConnection::PollConnect() {
    DWORD error = ERROR_SUCCESS;
    if (read_.Pending()) {
        error = read_.Collect(pipe_.get()).error;
        if (error == ERROR_SUCCESS) error = ERROR_PIPE_CONNECTED;
    } else {
        read_.Event().Reset();
        error = read_.Start([&](OVERLAPPED* io) { return ConnectNamedPipe(pipe_.get(), io); });
    }
    TraceConnectResult(error);

    switch (error) {
    case ERROR_IO_PENDING:
        return PollResult::kNoChange;
    case ERROR_PIPE_CONNECTED:
        return Admit();
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        // A client came and went. If it was the one awaited, its last words and its end count.
        if (admitted_process_) return Admit();
        [[fallthrough]];
    case ERROR_SUCCESS:
        OnDisconnected();
        return PollResult::kDisconnected;
    default:
        // Nobody can connect any more.
        CloseForGood();
        ReportDisconnect();
        return PollResult::kDisconnected;
    }
}

// Signalled once the awaited process has ended. If it connected first, what it wrote and its end
// are read as from any peer.
PipeConnection::PollResult PipeConnection::PollAwaitedProcess() {
    if (WaitForSingleObject(awaited_process_.get(), 0) == WAIT_TIMEOUT) {
        return PollResult::kNoChange;
    }
    const PollResult result = PollConnect();
    if (connected_ || !awaited_process_) return result;
    LUMORA_TRACE_ERROR("process %u ended before it connected", unsigned{*admitted_process_});
    OnDisconnected(/*peer_ended=*/true);
    return PollResult::kDisconnected;
}

PipeConnection::PollResult PipeConnection::Admit() {
    if (admitted_process_ && ClientProcessId(pipe_.get()) != *admitted_process_) {
        LUMORA_TRACE_ERROR("turned away process %lu", ClientProcessId(pipe_.get()));
        DropPeer();
        return PollResult::kNoChange;
    }
    OnConnected();
    return PollResult::kConnected;
}

void PipeConnection::OnConnected() {
    const std::scoped_lock lock(lock_);
    if (IsServer()) {
        PIPE_TRACE("PipeConnection::OnConnected", "%s(): connected pid=%u",
                   unsigned{ClientProcessId(pipe_.get())});
    } else {
        PIPE_TRACE("PipeConnection::OnConnected", "%s(): client side connected");
    }
    connected_ = true;
    disconnect_reported_ = false;
    awaited_process_.reset();
    read_.Event().Set();
    Notify(PipeEvent::kConnected);

    const std::scoped_lock queue_lock(queue_lock_);
    writer_idle_ = send_queue_.empty();
    if (!writer_idle_) write_.Event().Set();
}

void PipeConnection::OnDisconnected(bool peer_ended) {
    PIPE_TRACE("PipeConnection::OnDisconnected", "%s()");
    DropPeer();
    filled_ = 0;
    written_ = 0;
    const bool was_connected = std::exchange(connected_, false);
    // Nobody else may take the place of the one process that was admitted. The queue is closed in
    // the step that empties it, so that no write in between is taken and then dropped.
    bool for_good = false;
    const bool overflowed = DropSendQueue([&](SendState state) {
        for_good =
            !IsServer() ||
            (admitted_process_ && (was_connected || peer_ended || state == SendState::kOverflowed));
        return for_good ? SendState::kClosed : SendState::kOpen;
    });
    if (for_good) CloseForGood();
    if (was_connected || overflowed || peer_ended) ReportDisconnect();
}

void PipeConnection::DropPeer() {
    read_.CancelAndWait(pipe_.get());
    write_.CancelAndWait(pipe_.get());
    if (IsServer()) {
        DisconnectNamedPipe(pipe_.get());
        read_.Event().Set();  // The next poll listens again.
    } else {
        read_.Event().Reset();
        pipe_.reset();
    }
}

// The queue takes the state that `next_state(state it was in)` gives, unless it was closed for
// good. Gives whether it had overflowed.
template <class NextState>
bool PipeConnection::DropSendQueue(NextState next_state) {
    const std::scoped_lock lock(queue_lock_);
    send_queue_.clear();
    queued_bytes_ = 0;
    writer_idle_ = false;
    write_.Event().Reset();
    const SendState state = send_state_;
    if (state != SendState::kClosed) send_state_ = next_state(state);
    return state == SendState::kOverflowed;
}

// With both events left reset, this end is not polled again, and nothing more is queued.
void PipeConnection::CloseForGood() {
    DropSendQueue([](SendState) { return SendState::kClosed; });
    read_.Event().Reset();
    pipe_.reset();
    awaited_process_.reset();
}

void PipeConnection::ReportDisconnect() {
    if (!std::exchange(disconnect_reported_, true)) Notify(PipeEvent::kDisconnected);
}

PipeConnection::PollResult PipeConnection::PollRead() {
    const std::scoped_lock lock(lock_);
    if (!connected_) {
        if (!IsServer()) {
            OnDisconnected();
            return PollResult::kDisconnected;
        }
        const PollResult result = PollConnect();
        // Looked at after the connect, whose start resets the event that the writer set.
        if (connected_ || !pipe_ || !SendQueueOverflowed()) return result;
        OnDisconnected();
        return PollResult::kDisconnected;
    }
    if (!read_.Pending()) return StartRead();

    const auto [error, bytes] = read_.Collect(pipe_.get());
    switch (error) {
    case ERROR_IO_PENDING:
        return PollResult::kNoChange;
    case ERROR_MORE_DATA:
        PIPE_TRACE(kPollRead, "%s(): Read = false (error=ERROR_MORE_DATA).");
        filled_ = receive_buffer_.size();
        return StartRead();
    case ERROR_SUCCESS:
        Notify(PipeEvent::kMessage, {receive_buffer_.data(), std::exchange(filled_, 0) + bytes});
        return StartRead();
    default:
        return OnReadError(error);
    }
}

PipeConnection::PollResult PipeConnection::StartRead() {
    if (filled_ == receive_buffer_.size()) {
        if (filled_ >= kMessageLimit) {
            PIPE_TRACE(kPollRead, "%s(): A message beyond %llu bytes.",
                       std::uint64_t{kMessageLimit});
            return OnReadError(ERROR_MORE_DATA);
        }
        // Trying again at each poll would keep the thread from all other pipes.
        if (!GrowReceiveBuffer()) return OnReadError(ERROR_NOT_ENOUGH_MEMORY);
    }

    const auto room = std::span(receive_buffer_).subspan(filled_);
    const DWORD error = read_.Start([&](OVERLAPPED* io) {
        return ReadFile(pipe_.get(), room.data(), room.size(), nullptr, io);
    });
    return read_.Pending() ? PollResult::kNoChange : OnReadError(error);
}

PipeConnection::PollResult PipeConnection::OnReadError(DWORD error) {
    if (error == ERROR_NO_DATA) {
        PIPE_TRACE(kPollRead, "%s(): Pipe client disconnected (ERROR_NO_DATA).");
    } else if (error == ERROR_BROKEN_PIPE) {
        PIPE_TRACE(kPollRead, "%s(): Pipe client disconnected (ERROR_BROKEN_PIPE).");
    } else {
        PIPE_TRACE(kPollRead, "%s(): Pipe read failed.  Error: %d", static_cast<int>(error));
    }
    OnDisconnected();
    return PollResult::kDisconnected;
}

bool PipeConnection::GrowReceiveBuffer() {
    const std::size_t capacity = receive_buffer_.size();
    const std::size_t wanted = std::min(2 * capacity, kMessageLimit);
    if (Contain([&] { receive_buffer_.resize(wanted); })) return true;
    PIPE_TRACE(kPollRead, "%s(): Receive buffer realloc from %llu to %llu failed.",
               std::uint64_t{capacity}, std::uint64_t{wanted});
    return false;
}

// The queue's limit is looked at last, because a `Write` that passed it may have set the event
// before this poll reset it.
PipeConnection::PollResult PipeConnection::PollWrite() {
    const std::scoped_lock lock(lock_);
    if (awaited_process_) return PollAwaitedProcess();
    const DWORD error = WriteNext();
    if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING) {
        TraceWriteError(error);
    } else if (SendQueueOverflowed()) {
        PIPE_TRACE(kPollWrite, "%s(): More than %llu bytes to write.",
                   std::uint64_t{kSendQueueLimit});
    } else {
        return PollResult::kNoChange;
    }
    OnDisconnected();
    return PollResult::kDisconnected;
}

// Gives ERROR_SUCCESS also when there is nothing to write.
DWORD PipeConnection::WriteNext() {
    OverlappedOperation::Result result{};
    if (!write_.Pending()) {
        const auto next = NextBytesToWrite();
        if (!next) return ERROR_SUCCESS;
        result.error = write_.Start([&](OVERLAPPED* io) {
            return WriteFile(pipe_.get(), next->data(), next->size(), nullptr, io);
        });
    }
    if (write_.Pending() && result.error == ERROR_SUCCESS) result = write_.Collect(pipe_.get());
    if (result.error == ERROR_SUCCESS) OnWritten(result.bytes);
    return result.error;
}

std::optional<std::span<const std::uint8_t>> PipeConnection::NextBytesToWrite() {
    const std::scoped_lock lock(queue_lock_);
    if (connected_ && !send_queue_.empty()) return std::span(send_queue_.front()).subspan(written_);
    RestWriter();
    return std::nullopt;
}

// While more is queued, the event that the finished write set calls the next poll.
void PipeConnection::OnWritten(DWORD bytes) {
    PIPE_TRACE(kPollWrite,
               "%s(): connected=%d  server=%d, wrote %lu bytes to pipe (name=%s, handle=%p)",
               connected_, IsServer(), bytes, name_.c_str(), pipe_.get());
    written_ += bytes;

    const std::scoped_lock lock(queue_lock_);
    if (written_ < send_queue_.front().size()) return;
    queued_bytes_ -= send_queue_.front().size();
    send_queue_.pop_front();
    written_ = 0;
    if (send_queue_.empty()) RestWriter();
}

bool PipeConnection::SendQueueOverflowed() {
    const std::scoped_lock lock(queue_lock_);
    return send_state_ == SendState::kOverflowed;
}

void PipeConnection::RestWriter() {
    write_.Event().Reset();
    writer_idle_ = connected_;
}

#include "driver/pipes/pipe_connection_set.h"

#include <algorithm>

#include "driver/pipes/pipe_trace.h"

bool PipeConnectionSet::Add(const std::shared_ptr<PipeConnection>& connection) {
    PIPE_TRACE("PipeConnectionSet::Add", "%s(): Entering");
    const std::scoped_lock lock(lock_);
    // The search ends at the connection if it is a member, or else at the first free place.
    const auto place = std::ranges::find_if(
        connections_, [&](const auto& member) { return !member || member == connection; });
    const bool added = connection && place != connections_.end() && !*place;
    if (added) {
        *place = connection;
        changed_.Set();
    }
    PIPE_TRACE("PipeConnectionSet::Add", "%s(): Leaving");
    return added;
}

bool PipeConnectionSet::Remove(const std::shared_ptr<PipeConnection>& connection) {
    PIPE_TRACE("PipeConnectionSet::Remove", "%s(): Entering");
    const std::scoped_lock lock(lock_);
    const auto place = std::ranges::find(connections_, connection);
    const bool removed = connection && place != connections_.end();
    if (removed) {
        place->reset();
        std::rotate(place, place + 1, connections_.end());
        changed_.Set();
    }
    PIPE_TRACE("PipeConnectionSet::Remove", "%s(): Leaving");
    return removed;
}

void PipeConnectionSet::RemoveAll() {
    for (const auto& connection : Snapshot()) {
        if (connection) Remove(connection);
    }
}

bool PipeConnectionSet::Poll(DWORD timeout_ms) {
    constexpr DWORD kStop = 0;
    constexpr DWORD kChanged = 1;
    constexpr DWORD kFirstConnection = 2;

    const Connections connections = Snapshot();
    const auto members =
        static_cast<std::size_t>(std::ranges::find(connections, nullptr) - connections.begin());
    const std::size_t events = 2 * members;
    const auto event_at = [&](std::size_t turn) { return (next_event_ + turn) % events; };
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> handles{stop_.get(), changed_.get()};
    for (std::size_t turn = 0; turn < events; ++turn) {
        const std::size_t event = event_at(turn);
        const auto& connection = connections[event / 2];
        handles[kFirstConnection + turn] =
            event % 2 == 0 ? connection->ReadEvent() : connection->WriteEvent();
    }

    const DWORD count = kFirstConnection + static_cast<DWORD>(events);
    const DWORD index = WaitForMultipleObjects(count, handles.data(), FALSE, timeout_ms);
    if (index == WAIT_TIMEOUT || index == kChanged) return true;
    if (index == kStop || index >= count) return false;

    const std::size_t event = event_at(index - kFirstConnection);
    next_event_ = event + 1;
    const auto& connection = connections[event / 2];
    switch (event % 2 == 0 ? connection->PollRead() : connection->PollWrite()) {
    case PipeConnection::PollResult::kConnected:
        OnConnectionConnected(connection);
        break;
    case PipeConnection::PollResult::kDisconnected:
        OnConnectionDisconnected(connection);
        break;
    case PipeConnection::PollResult::kNoChange:
        break;
    }
    return true;
}

PipeConnectionSet::Connections PipeConnectionSet::Snapshot() {
    const std::scoped_lock lock(lock_);
    return connections_;
}

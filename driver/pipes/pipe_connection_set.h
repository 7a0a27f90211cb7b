#pragma once

#include <array>
#include <memory>

#include "driver/pipes/pipe_connection.h"

/// The connections that one thread serves with a single wait.
class PipeConnectionSet {
public:
    /// A wait takes 64 handles: the set has two of its own, and each connection two.
    static constexpr std::size_t kMaxConnections = (MAXIMUM_WAIT_OBJECTS - 2) / 2;

    virtual ~PipeConnectionSet() = default;

    /// False for null, for a member, and when the set is full.
    virtual bool Add(const std::shared_ptr<PipeConnection>& connection);

    /// Neither closes the connection nor waits: a poll that is under way may still serve it once.
    virtual bool Remove(const std::shared_ptr<PipeConnection>& connection);
    virtual void RemoveAll();

    /// Waits, and serves one signalled event. The events are waited on in turn, from the one after
    /// the event served last: a connection whose event is always signalled, such as that of a peer
    /// that writes without pause, would otherwise keep every event after its own from being
    /// served. False after `RequestStop`, or when the wait fails. Only one thread polls.
    bool Poll(DWORD timeout_ms);

    /// Ends the current poll, or the next.
    bool RequestStop() { return stop_.Set(); }

protected:
    virtual void OnConnectionConnected(const std::shared_ptr<PipeConnection>&) {}
    virtual void OnConnectionDisconnected(const std::shared_ptr<PipeConnection>&) {}

private:
    /// The members come first; the rest is null.
    using Connections = std::array<std::shared_ptr<PipeConnection>, kMaxConnections>;

    Connections Snapshot();

    const SimpleEvent stop_ = win32::make_event(/*auto_reset=*/true);
    const SimpleEvent changed_ = win32::make_event(/*auto_reset=*/true);

    nrvb::CriticalSection lock_;  ///< Never held while waiting or while in a connection.
    Connections connections_;

    /// Where the next wait begins, counting each member's read event and then its write event.
    std::size_t next_event_ = 0;
};

#pragma once

#include <memory>

#include "driver/pipes/pipe_connection_set.h"
#include "driver/win32/thread.h"

/// Polls a connection set until it is stopped.
class PipeThread final : public Thread {
public:
    explicit PipeThread(std::shared_ptr<PipeConnectionSet> connections);
    ~PipeThread() override;

    bool Stop(bool wait) override;

private:
    std::uint32_t Run() override;

    const std::shared_ptr<PipeConnectionSet> connections_;
};

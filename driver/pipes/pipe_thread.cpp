#include "driver/pipes/pipe_thread.h"

#include <utility>

PipeThread::PipeThread(std::shared_ptr<PipeConnectionSet> connections)
    : connections_(std::move(connections)) {}

PipeThread::~PipeThread() {
    Stop(true);
}

bool PipeThread::Stop(bool wait) {
    return connections_->RequestStop() && Thread::Stop(wait);
}

std::uint32_t PipeThread::Run() {
    while (connections_->Poll(INFINITE)) {
    }
    return 0;
}

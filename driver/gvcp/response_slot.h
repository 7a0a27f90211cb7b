#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "driver/gvcp/error.h"

namespace gvcp {

/// Where the peer's response to a request ends up.
class response_slot {
public:
    using completion_handler = std::function<void(status)>;

    /// Called once, for the next response, on the thread that receives it.
    void on_complete(completion_handler handler) {
        const std::scoped_lock lock(mutex_);
        handler_ = std::move(handler);
    }

    std::optional<status> received() const {
        const std::scoped_lock lock(mutex_);
        return received_;
    }

    /// Stores the status, and hands over the handler, if there is one, for the caller to run.
    completion_handler complete(status value) {
        const std::scoped_lock lock(mutex_);
        received_ = value;
        return std::exchange(handler_, nullptr);
    }

private:
    mutable std::mutex mutex_;
    completion_handler handler_;
    std::optional<status> received_;
};

}  // namespace gvcp

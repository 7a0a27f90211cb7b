#pragma once

#include <functional>

#include "plugin_deployment/install_outcome.h"
#include "plugin_deployment/package.h"

namespace kiro {

/// Something that its user gives back instead of deleting it.
class releasable {
public:
    virtual ~releasable() = default;
    virtual void release() noexcept = 0;
};

}  // namespace kiro

namespace plugin_deployment {

using permission_function = std::function<void(const install_permission&)>;
using status_function = std::function<void(const install_status&)>;

/// One install: the request goes one way through it, and the outcome the other.
class installer : public kiro::releasable {
public:
    class services {
    public:
        virtual ~services() = default;

        /// The installer passes its notifications to the two functions until it is released.
        virtual installer* create_installer(permission_function on_permission,
                                            status_function on_status) = 0;
    };

    virtual void notify_permission(const install_permission& value) = 0;
    virtual void notify_status(const install_status& value) = 0;
    virtual void prompt_and_install(const package& request) = 0;
};

}  // namespace plugin_deployment

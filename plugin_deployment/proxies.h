#pragma once

#include <cstdint>
#include <string>

#include "plugin_deployment/class_library.h"
#include "plugin_deployment/installer.h"
#include "rpc/objects/proxy.h"

/// The two classes as a host sees them.
namespace proxies {

using engine_control = ::rpc::proxy<::plugin_deployment::engine_control>;

namespace plugin_deployment::rpc {

namespace pd = ::plugin_deployment;

/// The outcome of a call goes to the log; that of an install, to the callback properties.
class installer final : public ::rpc::proxy<pd::rpc::installer>, public pd::installer {
public:
    installer(const ::rpc::endpoint_base& home, std::uint16_t class_index, std::uint64_t id);

    /// Destroys the remote object, and with it this proxy.
    void release() noexcept override;

    void notify_permission(const pd::install_permission&) override {}
    void notify_status(const pd::install_status&) override {}

    void prompt_and_install(const pd::package& request) override;
    void prompt_and_install(const webtypes::dictionary<pd::install_package>& request,
                            const std::string& pname);
};

}  // namespace plugin_deployment::rpc
}  // namespace proxies

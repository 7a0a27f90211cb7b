#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "plugin_deployment/api.h"
#include "plugin_deployment/installer.h"
#include "plugin_deployment/rpc_installer.h"
#include "rpc/base/transport.h"

namespace plugin_deployment {

/// One connection of the service: an RPC endpoint, its transport, and the installers that the peer
/// has constructed on it. It has no lock; the functions of api.h do.
class endpoint final : public installer::services {
public:
    using id_source = std::function<std::uint64_t()>;

    /// Without `implements`, it is the host's end of the connection.
    static std::unique_ptr<endpoint> create(bool implements, send_callback send,
                                            install_callback install, id_source next_id);

    endpoint(bool implements, send_callback send, install_callback install, id_source next_id);
    ~endpoint() override;

    void deliver(std::span<const std::uint8_t> message) const { transport_.deliver(message); }

    /// From now on neither callback is called, not even for a message that is being handled.
    void disconnect() noexcept { connected_ = false; }

    plugin_deployment::installer* create_installer(permission_function on_permission,
                                                   status_function on_status) override;

    /// Empty for an installer that never existed, or has been released.
    std::shared_ptr<plugin_deployment::installer> find_installer(std::uint64_t id) const;

    /// Null unless this is the host's end.
    auto* proxy_side() const noexcept { return proxy_side_.get(); }

private:
    class releasable;
    struct installer {
        class stub;
    };

    template <::rpc::role Side>
    using rpc_endpoint = ::rpc::endpoint<rpc::configuration, Side>;

    void add_installer(std::uint64_t id, std::shared_ptr<plugin_deployment::installer> stub);
    void release_installer(std::uint64_t id) noexcept;

    send_callback send_;
    install_callback install_;
    id_source next_id_;
    bool connected_ = true;
    ::rpc::transport transport_;
    std::map<std::uint64_t, std::shared_ptr<plugin_deployment::installer>> installers_;
    std::unique_ptr<rpc_endpoint<::rpc::role::proxy>> proxy_side_;
    std::unique_ptr<rpc_endpoint<::rpc::role::implementation>> implementation_side_;
};

}  // namespace plugin_deployment

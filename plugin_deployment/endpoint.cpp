#include "plugin_deployment/endpoint.h"

#include <utility>

#include "driver/logging/contain.h"
#include "plugin_deployment/configuration.h"
#include "plugin_deployment/log.h"

namespace plugin_deployment {
namespace {

using logger::global_logger;

void configure_logger_once() {
    [[maybe_unused]] static const bool configured = [] {
        logger::configure_plugin_deployment_logger(logger::make_debug_view_sink());
        return true;
    }();
}

}  // namespace

/// An installer that its endpoint owns until it is released.
class endpoint::releasable : public plugin_deployment::installer {
public:
    releasable(std::uint64_t id, endpoint& home) : id_(id), endpoint_(home) {}

    void release() noexcept final { endpoint_.release_installer(id_); }

protected:
    std::uint64_t id_;
    endpoint& endpoint_;
};

class endpoint::installer::stub final : public endpoint::releasable {
public:
    stub(std::uint64_t id, endpoint& home, permission_function on_permission,
         status_function on_status)
        : releasable(id, home),
          on_permission_(std::move(on_permission)),
          on_status_(std::move(on_status)) {}

    void notify_permission(const install_permission& value) override { on_permission_(value); }
    void notify_status(const install_status& value) override { on_status_(value); }

    void prompt_and_install(const package& request) override {
        if (endpoint_.connected_) endpoint_.install_(id_, request);
    }

private:
    permission_function on_permission_;
    status_function on_status_;
};

std::unique_ptr<endpoint> endpoint::create(bool implements, send_callback send,
                                           install_callback install, id_source next_id) {
    return std::make_unique<endpoint>(implements, std::move(send), std::move(install),
                                      std::move(next_id));
}

endpoint::endpoint(bool implements, send_callback send, install_callback install, id_source next_id)
    : send_(std::move(send)),
      install_(std::move(install)),
      next_id_(std::move(next_id)),
      transport_([this](const ::rpc::packet& message) {
          if (connected_) send_(message.bytes());
      }) {
    configure_logger_once();
    if (implements) {
        implementation_side_ = std::make_unique<rpc::implementation_endpoint>(*this, transport_);
    } else {
        proxy_side_ = std::make_unique<rpc::proxy_endpoint>(*this, transport_);
    }
}

endpoint::~endpoint() {
    Contain([] { global_logger.info(log_tag, "%s begin", "~endpoint"); });
    proxy_side_.reset();
    implementation_side_.reset();
    installers_.clear();
    Contain([] { global_logger.info(log_tag, "%s end", "~endpoint"); });
}

installer* endpoint::create_installer(permission_function on_permission,
                                      status_function on_status) {
    const std::uint64_t id = next_id_();
    const auto stub = std::make_shared<installer::stub>(id, *this, std::move(on_permission),
                                                        std::move(on_status));
    add_installer(id, stub);
    return stub.get();
}

std::shared_ptr<installer> endpoint::find_installer(std::uint64_t id) const {
    const auto found = installers_.find(id);
    return found == installers_.end() ? nullptr : found->second;
}

void endpoint::add_installer(std::uint64_t id, std::shared_ptr<plugin_deployment::installer> stub) {
    global_logger.info(log_tag, "%s: id=%llu", "add_installer", as_printed(id));
    installers_[id] = std::move(stub);
}

void endpoint::release_installer(std::uint64_t id) noexcept {
    Contain(
        [id] { global_logger.info(log_tag, "%s: id=%llu", "release_installer", as_printed(id)); });
    installers_.erase(id);
}

}  // namespace plugin_deployment

#pragma once

#include <memory>
#include <string>

#include "plugin_deployment/installer.h"
#include "plugin_deployment/records.h"
#include "rpc/base/object.h"
#include "rpc/base/registry.h"
#include "rpc/values/dictionary.h"

namespace rpc {
template <class Configuration, role Side>
class endpoint;
}

namespace plugin_deployment::rpc {

struct configuration;

/// The installer that the host constructs. It joins the host to one of its owner's installers.
class installer final : public ::rpc::object {
public:
    explicit installer(::rpc::endpoint<configuration, ::rpc::role::implementation>& home);

    void prompt_and_install(const webtypes::dictionary<install_package>& request,
                            const std::string& pname);

    permission_function OnPermission;
    status_function OnStatus;

private:
    struct releaser {
        void operator()(kiro::releasable* held) const noexcept { held->release(); }
    };

    std::unique_ptr<plugin_deployment::installer, releaser> installer_;
};

}  // namespace plugin_deployment::rpc

#pragma once

#include <tuple>

#include "plugin_deployment/class_library.h"
#include "plugin_deployment/proxies.h"
#include "rpc/objects/endpoint.h"

namespace plugin_deployment::rpc {

struct configuration {
    static constexpr const auto& class_library = plugin_deployment::class_library;
    using proxy_types =
        std::tuple<proxies::engine_control, proxies::plugin_deployment::rpc::installer>;
    using owner_type = plugin_deployment::installer::services;
};

using proxy_endpoint = ::rpc::endpoint<configuration, ::rpc::role::proxy>;
using implementation_endpoint = ::rpc::endpoint<configuration, ::rpc::role::implementation>;

}  // namespace plugin_deployment::rpc

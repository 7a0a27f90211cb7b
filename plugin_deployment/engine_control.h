#pragma once

#include <string>
#include <vector>

#include "plugin_deployment/records.h"
#include "rpc/base/object.h"
#include "rpc/base/promise.h"
#include "rpc/objects/endpoint_base.h"
#include "rpc/values/dictionary.h"

namespace plugin_deployment {

/// Tells the host about this machine. The properties are read from it once, at construction.
class engine_control final : public ::rpc::object {
public:
    /// Hears the texts of `set_client_info`. The service itself installs none.
    static inline void (*client_info_hook)(const std::string&, const std::string&) = nullptr;

    explicit engine_control(::rpc::endpoint_base& home);

    void get_feature_flags(std::vector<feature_flag>& flags) const;

    /// Takes the value of each configurable flag that has the name of a local one.
    void set_feature_flags(const std::vector<feature_flag>& flags);

    void set_client_info(const std::string& first, const std::string& second);

    ::rpc::promise<webtypes::dictionary<hardware_info>> get_hardware_info();

    version_record version;
    std::vector<version_record> version_info;
    os_info osinfo;
    plugin_deployment::endpoint_id endpoint_id;

private:
    std::vector<feature_flag> feature_flags_;
};

}  // namespace plugin_deployment

#pragma once

#include "plugin_deployment/engine_control.h"
#include "plugin_deployment/rpc_installer.h"
#include "rpc/base/class_descriptor.h"

// Positions are the indexes that travel: add classes and members only at the end.
namespace reflection {

template <>
inline constexpr auto class_descriptor<pd::engine_control> = make_class<pd::engine_control>(
    "engine_info",  //
    make_constructor(), make_property("version", &pd::engine_control::version),
    make_property("feature_flags", &pd::engine_control::get_feature_flags,
                  &pd::engine_control::set_feature_flags),
    make_property("version_info", &pd::engine_control::version_info),
    make_property("osinfo", &pd::engine_control::osinfo),
    make_property("endpoint_id", &pd::engine_control::endpoint_id),
    make_method("set_client_info", &pd::engine_control::set_client_info),
    make_method("hardware_info", &pd::engine_control::get_hardware_info));

template <>
inline constexpr auto class_descriptor<pd::rpc::installer> = make_class<pd::rpc::installer>(
    "PluginInstaller",  //
    make_constructor(), make_property("OnPermission", &pd::rpc::installer::OnPermission),
    make_property("OnStatus", &pd::rpc::installer::OnStatus),
    make_method("PromptAndInstall", &pd::rpc::installer::prompt_and_install));

}  // namespace reflection

namespace plugin_deployment {

inline constexpr auto class_library =
    reflection::make_class_library<engine_control, rpc::installer>(
        "plugin_deployment_class_library");

}  // namespace plugin_deployment

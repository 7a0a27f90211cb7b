#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_deployment/package.h"
#include "rpc/base/record_descriptor.h"

/// The records that travel. Where there is a `make_default`, it describes the local machine.
namespace plugin_deployment {

struct os_info {
    std::string family;
    std::string version;
    std::string architecture;
    std::string distro;
    std::string edition;

    static os_info make_default();
};

struct endpoint_id {
    std::string machine_id;
    std::string user_id;

    static endpoint_id make_default();
};

struct feature_flag {
    std::string name;
    bool configurable = false;
    ::rpc::variant<bool, std::int32_t, double, std::string> value = false;
    version_record version{};  ///< Never travels.
};

/// No engine control lists this flag, so a host cannot change the mode word through it.
extern const feature_flag highest_protocol_version_flag;

struct cpu_info {
    std::string cpumodel;
    std::uint32_t numberofprocessors = 0;

    static cpu_info make_default();
};

struct gpu {
    std::string name;
    std::string driver;
};

struct gpu_info {
    std::vector<gpu> gpus;

    static gpu_info make_default();
};

struct memory_info {
    double totalmemory = 0;  ///< In bytes.

    static memory_info make_default();
};

struct hardware_info {
    plugin_deployment::cpu_info cpu_info;
    plugin_deployment::gpu_info gpu_info;
    plugin_deployment::memory_info memory_info;

    static hardware_info make_default();
};

/// A package as it travels: with this `version`, which hides the package's own.
struct install_package : package {
    version_record version{};
};

}  // namespace plugin_deployment

namespace reflection {

namespace pd = plugin_deployment;

template <>
inline constexpr auto record_descriptor<pd::version_record> = std::tuple{
    make_property("major", &pd::version_record::major),
    make_property("minor", &pd::version_record::minor),
    make_property("revision", &pd::version_record::revision),
    make_property("build", &pd::version_record::build),
};

/// Field by field, as a snapshot difference compares versions.
inline bool version_equal(const pd::version_record& a, const pd::version_record& b) {
    return reflection::equal(a, b);
}

template <>
inline constexpr auto record_descriptor<pd::os_info> = std::tuple{
    make_property("family", &pd::os_info::family),
    make_property("version", &pd::os_info::version),
    make_property("architecture", &pd::os_info::architecture),
    make_property("distro", &pd::os_info::distro),
    make_property("edition", &pd::os_info::edition),
};

template <>
inline constexpr auto record_descriptor<pd::endpoint_id> = std::tuple{
    make_property("machine_id", &pd::endpoint_id::machine_id),
    make_property("user_id", &pd::endpoint_id::user_id),
};

template <>
inline constexpr auto record_descriptor<pd::feature_flag> = std::tuple{
    make_property("name", &pd::feature_flag::name),
    make_property("configurable", &pd::feature_flag::configurable),
    make_property("value", &pd::feature_flag::value),
};

template <>
inline constexpr auto record_descriptor<pd::cpu_info> = std::tuple{
    make_property("cpumodel", &pd::cpu_info::cpumodel),
    make_property("numberofprocessors", &pd::cpu_info::numberofprocessors),
};

template <>
inline constexpr auto record_descriptor<pd::gpu> = std::tuple{
    make_property("name", &pd::gpu::name),
    make_property("driver", &pd::gpu::driver),
};

template <>
inline constexpr auto record_descriptor<pd::gpu_info> = std::tuple{
    make_property("gpus", &pd::gpu_info::gpus),
};

template <>
inline constexpr auto record_descriptor<pd::memory_info> = std::tuple{
    make_property("totalmemory", &pd::memory_info::totalmemory),
};

template <>
inline constexpr auto record_descriptor<pd::hardware_info> = std::tuple{
    make_property("cpu_info", &pd::hardware_info::cpu_info),
    make_property("gpu_info", &pd::hardware_info::gpu_info),
    make_property("memory_info", &pd::hardware_info::memory_info),
};

template <>
inline constexpr auto record_descriptor<pd::install_package> = std::tuple{
    make_property("name", &pd::install_package::name),
    make_property("vendor", &pd::install_package::vendor),
    make_property("url", &pd::install_package::url),
    make_property("version", &pd::install_package::version),
    make_property("uuid", &pd::install_package::uuid),
    make_property("process", &pd::install_package::process),
};

}  // namespace reflection

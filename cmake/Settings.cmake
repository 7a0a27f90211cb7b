# What can be set with -D when configuring.

option(LUMORA_BUILD_TESTS "Build the tests, the stand-ins, the demo and the benchmarks" ON)
set(LUMORA_SANITIZERS "" CACHE STRING "Sanitizers of a native build, as for -fsanitize=")

set(LUMORA_TELEMETRY_HOST "telemetry.invalid" CACHE STRING "Host of the telemetry service")
set(LUMORA_TELEMETRY_ACCESS_KEY "placeholder-access-key-000000000" CACHE STRING
    "Access key of the telemetry service: 32 printable ASCII characters")

set(LUMORA_PLUGIN_UPGRADE_CODE "{3B9E57A2-6C41-4D8F-9A17-E25C80D4F6B3}" CACHE STRING
    "Upgrade code of the plug-in's installer package, with braces")
set(LUMORA_PLUGIN_INSTALL_STATUS_ID "C7D10E64-28AF-4B53-8E9C-5F3A71B6D204" CACHE STRING
    "Names the registry key where the plug-in's installation leaves its exit code, without braces")

# What can be set with -D when configuring.

option(LUMORA_BUILD_TESTS "Build the tests, the stand-ins, the demo and the benchmarks" ON)
set(LUMORA_SANITIZERS "" CACHE STRING "Sanitizers of a native build, as for -fsanitize=")

set(LUMORA_TELEMETRY_HOST "telemetry.invalid" CACHE STRING "Host of the telemetry service")
set(LUMORA_TELEMETRY_ACCESS_KEY "placeholder-access-key-000000000" CACHE STRING
    "Access key of the telemetry service: 32 printable ASCII characters")

# What can be set with -D when configuring.

option(LUMORA_BUILD_TESTS "Build the tests, the stand-ins, the demo and the benchmarks" ON)
set(LUMORA_SANITIZERS "" CACHE STRING "Sanitizers of a native build, as for -fsanitize=")

# Compiler settings, and one function for each kind of target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

if(WIN32)
    add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX= _WIN32_WINNT=0x0A00)
    # Windows callers align the stack to 4 bytes, where GCC would assume 16.
    add_compile_options(-mstackrealign -msse2 -mfpmath=sse)
    # Every module carries its own runtime, so that it imports nothing but Windows' libraries.
    add_link_options(-static -Wl,--dynamicbase,--nxcompat)
else()
    add_link_options(-pthread)
endif()

if(LUMORA_SANITIZERS)
    add_compile_options(-fsanitize=${LUMORA_SANITIZERS} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer -g1)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${LUMORA_SANITIZERS})
endif()

add_library(lumora_options INTERFACE)
target_include_directories(lumora_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(lumora_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Woverloaded-virtual -Werror)

add_custom_target(fuzzers)
add_custom_target(benchmarks)

# lumora_library(<name> [SOURCES ...] [DEPENDS ...]): header-only when it has no sources.
function(lumora_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS")
    if(arg_SOURCES)
        add_library(${name} STATIC ${arg_SOURCES})
        target_link_libraries(${name} PUBLIC lumora_options ${arg_DEPENDS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE lumora_options ${arg_DEPENDS})
    endif()
endfunction()

# lumora_program(<name> SOURCES ... [DEPENDS ...] [NEEDS ...])
# NEEDS names what the program loads or starts at run time: built with it, but not linked.
function(lumora_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;DEPENDS;NEEDS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE lumora_options ${arg_DEPENDS})
    if(arg_NEEDS)
        add_dependencies(${name} ${arg_NEEDS})
    endif()
endfunction()

# lumora_test(<name> [CLIENT] ...): a GoogleTest program. It is one CTest entry, because starting a
# process for each case is slow under Wine. It runs in bin/, beside the DLL and the stand-ins, and
# fails unless it runs to its end. A CLIENT, which plays the client's part, is put in a folder below
# bin/ whose name holds a blank, as an installed client's does, and its siblings are installed there.
function(lumora_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg CLIENT "" "")
    lumora_program(${name} ${arg_UNPARSED_ARGUMENTS})
    if(arg_CLIENT)
        set_target_properties(${name} PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/ZNP Client")
    endif()
    target_link_libraries(${name} PRIVATE gmock_main)
    if(WIN32)
        target_compile_options(${name} PRIVATE -O0)  # Only the code under test needs optimising.
    endif()
    add_test(NAME ${name}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-gtest ${CMAKE_CROSSCOMPILING_EMULATOR}
                $<TARGET_FILE:${name}>
        WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# lumora_fuzzer(<name> ...): a libFuzzer program in the fuzz build. In the other native builds it
# is a test that replays tests/fuzz/corpus/<name>/.
function(lumora_fuzzer name)
    lumora_program(${name} ${ARGN})
    add_dependencies(fuzzers ${name})
    if(LUMORA_SANITIZERS MATCHES fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        target_link_libraries(${name} PRIVATE fuzz_replay)
        add_test(NAME ${name} COMMAND ${name} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
    endif()
endfunction()

# lumora_benchmark(<name> ...): `./run bench` runs every program whose name ends in _bench.
function(lumora_benchmark name)
    lumora_program(${name} ${ARGN})
    add_dependencies(benchmarks ${name})
endfunction()

# lumora_module(<name> FILE <path below bin/> SOURCES ... [DEPENDS ...])
# A Windows program or library, by the ending of FILE. A library exports what a .def file among its
# sources lists.
function(lumora_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE" "SOURCES;DEPENDS")
    cmake_path(GET arg_FILE STEM stem)
    cmake_path(GET arg_FILE PARENT_PATH folder)
    if(arg_FILE MATCHES "\\.dll$")
        add_library(${name} MODULE ${arg_SOURCES})
        target_link_options(${name} PRIVATE -Wl,--exclude-all-symbols,--enable-stdcall-fixup)
    else()
        add_executable(${name} WIN32 ${arg_SOURCES})
    endif()
    target_link_libraries(${name} PRIVATE lumora_options ${arg_DEPENDS})
    set_target_properties(${name} PROPERTIES
        PREFIX "" OUTPUT_NAME ${stem}
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/${folder})
endfunction()

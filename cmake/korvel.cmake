# Common settings for our own targets.
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Precompiled headers (KORVEL_PCH, off by default): the third-party and standard headers that most
# files include (Asio's coroutine core, nlohmann/json, {fmt}, and for the tests GoogleTest and
# GoogleMock) are parsed once per build instead of once per file. One target owns each precompiled
# copy and the others reuse it, which needs the same compiler flags: GCC checks that
# (-Winvalid-pch, an error with KORVEL_WERROR), so a copy it cannot use fails the build rather than
# slowing it. Our own headers stay out, so that a change to one of them does not rebuild every file.
# They are off because with GCC 12 here they cost more than they save: loading the 200 MB copy
# and instantiating what its headers use takes every file about 10 s of CPU, more than most files
# took to compile without it (a 2 s file took 11 s; one of 14 s took 25 s). A smaller copy of the
# standard headers and Asio's core alone still made the files no faster.
set(KORVEL_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem> <fstream> <functional>
  <future> <limits> <map> <memory> <mutex> <optional> <set> <span> <stdexcept> <string> <string_view>
  <system_error> <thread> <unordered_map> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/detached.hpp> <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp>
  <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
  <boost/asio/this_coro.hpp> <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)
set(KORVEL_TEST_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h>)

# korvel_precompiled_headers(<target> HEADERS <headers...>) precompiles the headers for <target>;
# korvel_precompiled_headers(<target> FROM <owner>) reuses the owner's copy.
function(korvel_precompiled_headers target)
  cmake_parse_arguments(ARG "" "FROM" "HEADERS" ${ARGN})
  if(NOT KORVEL_PCH)
    return()
  endif()
  if(ARG_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()

# Unity builds (KORVEL_UNITY, on by default): the files of a target compile in batches of
# KORVEL_UNITY_BATCH_SIZE, each batch one translation unit that includes them one after the other.
# Most of a file's compile time went to parsing the headers it shares with its neighbours (Asio,
# Beast, nlohmann/json, {fmt}, GoogleTest, the standard library) and to instantiating and emitting
# the same templates again; a batch does that once for all its files.
# - A batch hides a missing include: a file that uses a header without including it still compiles
#   when a file ahead of it in its batch included that header. So the option stays, and a build with
#   KORVEL_UNITY=OFF, where every file is compiled alone, is the proof that each file includes what it
#   uses; run one after moving includes about.
# - Helpers local to a file (anonymous namespaces, `static`) share their batch's scope with the other
#   files', so two files of one target do not define the same name there, whatever batch they fall
#   in today: such helpers carry their file's subject (`dialogs_log`, not `log_target`), and the ones
#   that were the same code twice live in a header. (Overloads with other parameters, and aliases
#   naming the same type, do not clash.)
# - Using-directives and macros at file scope reach the files after them in the batch too; a name
#   they make ambiguous fails the build, so such a clash shows at once rather than changing meaning.
# - A file that cannot share a batch is marked SKIP_UNITY_BUILD_INCLUSION with its reason; files with
#   compile definitions of their own are left out by CMake itself.
# - Editing one file recompiles its whole batch; for a long edit-compile session of one layer,
#   configure with -DKORVEL_UNITY=OFF.
# Sixteen files a batch: a clean build (Debug, tests and benchmarks, two jobs) took 14 % less time than
# with eight, the headers' parsing and the templates' emission being shared by twice the files; the
# largest batch then needs about 1.7 GB of memory to compile, which fifteen jobs at once still fit in
# a machine of 24 GB. Twenty-four took another 5 % off, but made a file's edit recompile a batch of up
# to 45 s.
set(KORVEL_UNITY_BATCH_SIZE 16 CACHE STRING "Files per translation unit of a unity build")
# GCC warns of a class whose member's type has no linkage (a lambda, a type of an anonymous
# namespace) when the class is defined in an included file, where a second definition elsewhere would
# break the one-definition rule; it spares the main file. In a batch every file is an included one,
# and the coroutine frames of our files hold such lambdas and types, so the batches leave that warning
# to the build with KORVEL_UNITY=OFF, which still makes it an error.
function(korvel_unity target)
  if(KORVEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVEL_UNITY_BATCH_SIZE})
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# The tests' and benchmarks' own files carry line tables and function names only (-g1) in the builds
# with debug information: backtraces, gdb's and the sanitizers' reports alike, still give every frame
# its function, file and line, but a debugger shows no locals there. Full debug information made up
# about a tenth of their compile time and a third of their objects. A build that needs the locals of
# a test sets KORVEL_TEST_DEBUG_INFO to -g.
set(KORVEL_TEST_DEBUG_INFO "-g1" CACHE STRING "Debug information flag of the tests' and benchmarks' own files")
function(korvel_test_debug_info)
  add_compile_options("$<$<CONFIG:Debug,RelWithDebInfo>:${KORVEL_TEST_DEBUG_INFO}>")
endfunction()

# korvel_layer(<name> DEPS <targets...>): one static library per layer, its sources globbed from
# src/<name>, headers included as "<name>/...".
function(korvel_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(korvel_${name} STATIC ${sources})
  target_include_directories(korvel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(korvel_${name} PUBLIC ${ARG_DEPS})
  korvel_warnings(korvel_${name})
  korvel_unity(korvel_${name})
  # The lowest layer owns the precompiled headers; every other layer reuses them.
  if(name STREQUAL "support")
    korvel_precompiled_headers(korvel_${name} HEADERS ${KORVEL_PCH_HEADERS})
  else()
    korvel_precompiled_headers(korvel_${name} FROM korvel_support)
  endif()
endfunction()

# korvel_test_binary(<layer> DEPS <targets...>): one GoogleTest binary per layer from tests/<layer>.
function(korvel_test_binary layer)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${layer}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target korvel_${layer}_tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE korvel_${layer} ${ARG_DEPS} korvel_test_support GTest::gmock GTest::gtest)
  korvel_warnings(${target})
  korvel_unity(${target})
  korvel_precompiled_headers(${target} FROM korvel_test_support)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# korvel_runs_program(<target>): <target> runs the built program, found at KORVEL_BINARY. It is
# linked after the program, so building it builds the program too, but its files compile without
# waiting for the program (and so for every library of it) to be built.
function(korvel_runs_program target)
  target_compile_definitions(${target} PRIVATE KORVEL_BINARY="$<TARGET_FILE:korvel>")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:korvel>")
endfunction()

# The build of the fuzz targets (KORVEL_FUZZ, scripts/fuzz): the program's own libraries compiled
# with libFuzzer's coverage and the address and undefined-behaviour sanitizers, and one libFuzzer
# program per reader of outside input (fuzz/). The program, its tests and its benchmarks are left out.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "KORVEL_FUZZ needs clang 16 or newer (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-16")
endif()
if(NOT KORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVEL_FUZZ chooses its own sanitizers; leave KORVEL_SANITIZE empty")
endif()

# The standard library's <expected> is guarded by the concepts level of C++20's final form; clang 16
# implements what it needs but still reports the earlier level, so the level is raised here.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L;-Wno-builtin-macro-redefined;-Wno-macro-redefined>")
# Every object is instrumented, so that the fuzzer sees the coverage of the project's own code and
# the sanitizers its faults; only the fuzz programs link libFuzzer's main (fuzz/CMakeLists.txt).
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=fuzzer-no-link,address,undefined)
# Line tables only: a crash's report still gives every frame, inlined ones too, its function, file and
# line, which is all a found input is mended from. Full debug information made the build folder
# about 2 GB, most of it the fuzz programs, each of which links the libraries' copy of it again.
add_compile_options(-gline-tables-only)

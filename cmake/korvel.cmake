# Common settings for our own targets.
function(korvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KORVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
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
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

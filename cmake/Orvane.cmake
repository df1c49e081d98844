# Helpers that keep every folder's CMakeLists.txt down to one line or two.
# A library target per folder of src/: every .cpp of the folder (and of its linux/ subfolder,
# where the folder has platform implementations) is compiled into orvane_<name>.

# -Wrestrict: g++ 12 at -O3 reports overlaps inside std::string's own copies that cannot
# happen (a known false positive of that release), which stopped the release build.
set(ORVANE_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/linux)
    file(GLOB linux_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
    list(APPEND sources ${linux_sources})
  endif()
  add_library(orvane_${name} STATIC ${sources})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  list(TRANSFORM ARG_DEPS PREPEND orvane_)
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS} ${ARG_PUBLIC_LIBS})
endfunction()

# One GoogleTest executable per folder of tests/: every *_test.cpp of the folder.
function(orvane_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS;ENVIRONMENT" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(test_${name} PRIVATE ${ARG_LIBS} orvane_testing GTest::gmock GTest::gtest_main)
  gtest_discover_tests(test_${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT};ORVANE_TEST_BINARY_DIR=${PROJECT_BINARY_DIR};XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-home/data;XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config"
               TIMEOUT 600)
endfunction()

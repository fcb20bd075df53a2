# pendrel_module(NAME [DEPS target...] [TEST_DEPS target...])
#
# One folder is one module. Its *.cpp files (less *_test.cpp) become the static library NAME,
# linked to DEPS; its *_test.cpp files become the GoogleTest program NAME_tests, registered
# with ctest. A folder with headers only becomes an interface library. Every module sees the
# include root src/, so headers are included as "core/db/db.h".
function(pendrel_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(_srcs ${_all})
  if(_tests)
    list(REMOVE_ITEM _srcs ${_tests})
  endif()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_link_libraries(${name} PUBLIC pendrel_options ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE pendrel_options ${M_DEPS})
  endif()
  if(_tests AND PENDREL_TESTS)
    add_executable(${name}_tests ${_tests})
    if(PENDREL_UNITY_TESTS)
      # The test files of one program share most of their headers (the test framework, JSON,
      # the fixtures): compiled together, those are read once per group instead of once per file.
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    target_link_libraries(${name}_tests PRIVATE ${name} pendrel_testing ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

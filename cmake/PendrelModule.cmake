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
      # Grouped once the folder is read, so that the files it leaves out are known.
      # (The deferred call reads its arguments only when it runs: the name is written in now.)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _pendrel_test_groups [[${name}_tests]])")
    endif()
    target_link_libraries(${name}_tests PRIVATE ${name} pendrel_testing ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# Replaces the C++ test files of TARGET by files that each include eight of them, less those
# marked SKIP_UNITY_BUILD_INCLUSION. CMake's own grouping includes them by absolute path, which
# differs in every clone, so that the compile cache never finds what a clone at another path
# compiled; these include them by their path relative to the group file, the same in every
# clone whose build folder sits at the same place in it.
function(_pendrel_test_groups target)
  get_target_property(_sources ${target} SOURCES)
  set(_dir "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Groups")
  set(_kept)
  set(_groups)
  set(_text "")
  set(_count 0)
  list(LENGTH _sources _left)
  foreach(_source IN LISTS _sources)
    math(EXPR _left "${_left} - 1")
    get_filename_component(_path "${_source}" ABSOLUTE)
    get_source_file_property(_skip "${_source}" SKIP_UNITY_BUILD_INCLUSION)
    if(_skip OR NOT _path MATCHES "\\.cpp$")
      list(APPEND _kept "${_source}")
    else()
      file(RELATIVE_PATH _relative "${_dir}" "${_path}")
      string(APPEND _text "#include \"${_relative}\"\n")
      math(EXPR _count "${_count} + 1")
    endif()
    if(_count EQUAL 8 OR (_left EQUAL 0 AND _count GREATER 0))
      list(LENGTH _groups _number)
      set(_group "${_dir}/group_${_number}.cpp")
      # Written only when it changes, so that a new configuration compiles nothing again.
      set(_old "")
      if(EXISTS "${_group}")
        file(READ "${_group}" _old)
      endif()
      if(NOT _old STREQUAL _text)
        file(WRITE "${_group}" "${_text}")
      endif()
      list(APPEND _groups "${_group}")
      set(_text "")
      set(_count 0)
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept} ${_groups})
endfunction()

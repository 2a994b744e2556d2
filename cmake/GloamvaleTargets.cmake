# Helpers shared by every subsystem directory.
#
# gloamvale_subsystem(NAME <lib> [DEPS <targets>...] [TEST_DEPS <targets>...])
#   Builds every *.cpp of the directory tree (tests excluded) into the static
#   library gloamvale_<lib>, and, in the test configuration, every *_test.cpp
#   into the test program <lib>_tests, registered with CTest.
include_guard(GLOBAL)

function(gloamvale_subsystem)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources)
  set(test_sources)
  foreach(source IN LISTS sources)
    get_filename_component(file_name "${source}" NAME)
    if(file_name MATCHES "_test\\.cpp$")
      list(APPEND test_sources "${source}")
    elseif(NOT file_name IN_LIST ARG_EXCLUDE)
      list(APPEND lib_sources "${source}")
    endif()
  endforeach()

  set(lib gloamvale_${ARG_NAME})
  add_library(${lib} STATIC ${lib_sources})
  target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}" "${GLOAMVALE_GENERATED_DIR}")
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  if(GLOAMVALE_TEST_BUILD)
    target_compile_definitions(${lib} PUBLIC GLOAMVALE_TEST_BUILD=1)
  endif()

  if(GLOAMVALE_TEST_BUILD AND test_sources)
    gloamvale_test_program(${ARG_NAME}_tests SOURCES ${test_sources} DEPS ${lib} ${ARG_TEST_DEPS})
  endif()
endfunction()

# gloamvale_test_program(<name> SOURCES <files>... DEPS <targets>...)
#   GLOAMVALE_TEST_PROGRAMS, when set, names the only test programs a build
#   makes, and GLOAMVALE_TEST_SOURCES, when set, is a regular expression of
#   the only test source file names they are built from (the ThreadSanitizer
#   build runs just the tests of threaded code).
set(GLOAMVALE_TEST_PROGRAMS "" CACHE STRING "Test programs to build; empty builds all")
set(GLOAMVALE_TEST_SOURCES "" CACHE STRING "Regular expression of the test source file names to build; empty builds all")
function(gloamvale_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(GLOAMVALE_TEST_PROGRAMS AND NOT name IN_LIST GLOAMVALE_TEST_PROGRAMS)
    return()
  endif()
  if(GLOAMVALE_TEST_SOURCES)
    set(selected)
    foreach(source IN LISTS ARG_SOURCES)
      get_filename_component(file_name "${source}" NAME)
      if(file_name MATCHES "${GLOAMVALE_TEST_SOURCES}")
        list(APPEND selected "${source}")
      endif()
    endforeach()
    if(NOT selected)
      return()
    endif()
    set(ARG_SOURCES ${selected})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gloamvale_test_support GTest::gmock GTest::gtest_main)
  # One target that builds every test program, and nothing else, for the sanitizer builds.
  if(NOT TARGET gloamvale_test_programs)
    add_custom_target(gloamvale_test_programs)
  endif()
  add_dependencies(gloamvale_test_programs ${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ENVIRONMENT "GLOAMVALE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# gloamvale_program(<target> OUTPUT_NAME <file name> SOURCES <files>... DEPS <targets>...)
function(gloamvale_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_OUTPUT_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endfunction()

# Helpers shared by every subsystem directory.
#
# gloamvale_subsystem(NAME <lib> [DEPS <targets>...] [TEST_DEPS <targets>...])
#   Builds every *.cpp of the directory tree (tests excluded) into the static
#   library gloamvale_<lib>, and, in the test configuration, every *_test.cpp
#   into the test program <lib>_tests, registered with CTest.
include_guard(GLOBAL)

# Sources a batched build compiles on their own. A file-local name that two
# files of one target both define either fails to compile in one batch or,
# for functions with other parameters, silently becomes an overload that can
# take the other file's calls. The test build checks every target after
# linking it (gloamvale_check_file_local_names): a name that two files still
# in batches both define fails that build, so this list cannot silently fall
# behind the code. Give a new file-local name its own name rather than adding
# its file here. (A test build compiles file by file, so it always runs the
# code as written.)
set(GLOAMVALE_UNITY_ALONE
  # linked only when no other object defines the build identity
  core/build_identity_value.cpp
)

# gloamvale_unity_alone(<sources>...)
#   Keeps the listed sources out of batches; source properties belong to the
#   directory that defines the target, so every target helper calls this.
function(gloamvale_unity_alone)
  foreach(source IN LISTS ARGN)
    get_filename_component(full "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${full}")
    if(relative IN_LIST GLOAMVALE_UNITY_ALONE)
      set_source_files_properties("${source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# gloamvale_check_file_local_names(<target>)
#   In the file-by-file Debug test build, runs scripts/check_file_local_names.py
#   over the target's objects once it is built, and fails the build when two
#   of its files outside GLOAMVALE_UNITY_ALONE define the same file-local name.
#   The batched builds cannot check themselves: a batch is one object.
set(GLOAMVALE_CHECK_FILE_LOCAL_NAMES OFF)
if(GLOAMVALE_TEST_BUILD AND NOT GLOAMVALE_UNITY_BUILD AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  find_program(GLOAMVALE_NM nm REQUIRED)
  set(GLOAMVALE_CHECK_FILE_LOCAL_NAMES ON)
  set(GLOAMVALE_UNITY_ALONE_LISTING "${CMAKE_BINARY_DIR}/unity_alone.txt")
  list(JOIN GLOAMVALE_UNITY_ALONE "\n" alone_lines)
  file(CONFIGURE OUTPUT "${GLOAMVALE_UNITY_ALONE_LISTING}" CONTENT "${alone_lines}\n")
endif()
function(gloamvale_check_file_local_names target)
  if(NOT GLOAMVALE_CHECK_FILE_LOCAL_NAMES)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/check_file_local_names.py" ${target}
            --project "${PROJECT_SOURCE_DIR}" --sources "${CMAKE_CURRENT_SOURCE_DIR}"
            --alone "${GLOAMVALE_UNITY_ALONE_LISTING}" "$<TARGET_OBJECTS:${target}>"
    COMMAND_EXPAND_LISTS
    VERBATIM)
endfunction()

# gloamvale_include_cycles: in every test build, runs
#   scripts/check_include_cycles.py over the project's headers and sources
#   whenever one of them changes, and fails the build when a unit (a header
#   with its source) reaches itself through its includes. Every subsystem
#   library waits for it, so a build of any target runs it.
if(GLOAMVALE_TEST_BUILD)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  file(GLOB project_folders LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/*")
  set(project_sources)
  foreach(folder IN LISTS project_folders)
    get_filename_component(folder_name "${folder}" NAME)
    if(IS_DIRECTORY "${folder}" AND NOT folder_name MATCHES "^(\\..*|build|artifacts)$"
       AND NOT EXISTS "${folder}/CMakeCache.txt")
      file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS "${folder}/*.h" "${folder}/*.cpp")
      list(APPEND project_sources ${folder_sources})
    endif()
  endforeach()
  set(include_cycles_stamp "${CMAKE_BINARY_DIR}/include_cycles.stamp")
  add_custom_command(OUTPUT "${include_cycles_stamp}"
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/check_include_cycles.py"
            --project "${PROJECT_SOURCE_DIR}" --stamp "${include_cycles_stamp}"
    DEPENDS "${PROJECT_SOURCE_DIR}/scripts/check_include_cycles.py" ${project_sources}
    COMMENT "Checking the project's includes for cycles"
    VERBATIM)
  add_custom_target(gloamvale_include_cycles ALL DEPENDS "${include_cycles_stamp}")
endif()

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
  gloamvale_unity_alone(${lib_sources})
  add_library(${lib} STATIC ${lib_sources})
  target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}" "${GLOAMVALE_GENERATED_DIR}")
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  gloamvale_check_file_local_names(${lib})
  if(GLOAMVALE_TEST_BUILD)
    add_dependencies(${lib} gloamvale_include_cycles)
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
  gloamvale_unity_alone(${ARG_SOURCES})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} gloamvale_test_support GTest::gmock GTest::gtest_main)
  gloamvale_check_file_local_names(${name})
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

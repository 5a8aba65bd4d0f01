# Helpers that keep the per-folder CMakeLists.txt files to one line each.
# Sources are globbed (CONFIGURE_DEPENDS) so that adding a file needs no CMake edit.

# pelorin_library(NAME DIRS dir... [DEPS target...])
# A static library of every .cpp in the given folders (relative to the current source dir).
# A library without sources yet is an INTERFACE target carrying only its dependencies.
function(pelorin_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME pelorin_${name})  # never libcrypto.a
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# pelorin_tests(LIBS target...)
# One test executable per *_test.cpp in the current folder, each one ctest entry.
# Files named *_thread_test.cpp get the label "thread" (also run under TSan);
# files named *_interop_test.cpp get the label "interop" (they start real peers).
function(pelorin_tests)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(file IN LISTS tests)
    get_filename_component(name ${file} NAME_WE)
    add_executable(${name} ${file})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
      PELORIN_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
      PELORIN_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      PELORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    set(labels)
    if(name MATCHES "_thread_test$")
      list(APPEND labels thread)
    endif()
    if(name MATCHES "_interop_test$")
      list(APPEND labels interop)
    endif()
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    # A GoogleTest skip shows as a skipped test in ctest, not as a pass.
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()

# pelorin_check_include_layers(folder...)
# A target of every build that fails when a source file of one of the folders (lowest layer
# first) includes a header of a folder after it, or of a folder not in the list. It runs again
# whenever a source file of those folders changes.
function(pelorin_check_include_layers)
  set(sources)
  foreach(layer IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${layer}/*.h ${PROJECT_SOURCE_DIR}/${layer}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(stamp ${CMAKE_BINARY_DIR}/include_layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} "-DLAYERS=${ARGN}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeLayers.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeLayers.cmake
    COMMENT "Checking includes against the layer order" VERBATIM)
  add_custom_target(include_layers ALL DEPENDS ${stamp})
endfunction()

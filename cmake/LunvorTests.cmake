# Unit tests: every folder tests/unit/<label>/ is one GoogleTest binary
# `test_<label>` registered with CTest under the label <label>. A folder that
# needs more (extra libraries, a wrapper that starts a session bus) carries its
# own CMakeLists.txt and calls lunvor_add_test itself.
find_package(GTest REQUIRED)

# lunvor_add_test(<label> [BACKEND] [SOURCES ...] [WRAPPER cmd ...] [LABELS ...])
function(lunvor_add_test label)
  cmake_parse_arguments(ARG "BACKEND" "" "SOURCES;WRAPPER;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(test_${label} ${ARG_SOURCES})
  if(ARG_BACKEND)
    target_link_libraries(test_${label} PRIVATE lunvor_backend)
  else()
    target_link_libraries(test_${label} PRIVATE lunvor_core)
  endif()
  target_link_libraries(test_${label} PRIVATE GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${label} PRIVATE
    LUNVOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" LUNVOR_BINARY_DIR="${CMAKE_BINARY_DIR}"
    LUNVOR_PROJECT_VERSION="${PROJECT_VERSION}")
  add_test(NAME ${label} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:test_${label}>)
  set_tests_properties(${label} PROPERTIES LABELS "${label};${ARG_LABELS}" TIMEOUT 600)
endfunction()

function(lunvor_discover_unit_tests)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*)
  foreach(dir ${dirs})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    get_filename_component(label ${dir} NAME)
    if(EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir} ${CMAKE_BINARY_DIR}/tests/unit/${label})
    else()
      file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(sources)
        lunvor_add_test(${label} SOURCES ${sources})
      endif()
    endif()
  endforeach()
endfunction()

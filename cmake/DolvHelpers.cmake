# Helpers shared by the subsystem CMake files.

# dolv_add_library(name dir): static library from every .cpp directly in dir.
# Sources are globbed so that parallel work on one subsystem does not collide in CMake files.
function(dolv_add_library name dir)
  file(GLOB _src CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# dolv_add_test(name SOURCES ... LIBS ... [TIMEOUT s] [LABELS ...])
# One gtest executable; every TEST becomes its own CTest case.
function(dolv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} dolv_test_main GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE DOLV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# Helpers shared by the subsystem CMake files.

# chipwright_library(<name> SOURCES <files...> [DEPS <targets...>] [INCLUDE <dirs...>])
# A static library; with no sources yet it is an interface library, so that the layering
# (baselib <- norvexapi <- chipcore <- chipui) holds from the first commit on.
function(chipwright_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDE" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# chipwright_tests(<dir> LIBS <targets...>)
# One GoogleTest executable per <dir>/*_test.cpp, registered with CTest test by test,
# so that ctest -j runs them in parallel. Tests use ephemeral ports and their own
# temporary folders, never fixed ones.
function(chipwright_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

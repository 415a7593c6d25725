# Helpers shared by the subsystem CMake files.

# chipwright_library(<name> SOURCES <files...> [DEPS <targets...>] [INCLUDE <dirs...>])
# A static library; its include folders and dependencies pass on to whatever links it.
function(chipwright_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# chipwright_refuse_toolkit(<dirs...>)
# Stops the configuration when a source or header under one of the folders (tests included)
# includes a FOX header: fx.h, fx3d.h, fxkeys.h and the like, FX<Class>.h, anything under
# fox-1.6/, and the program's own fx*.h wrappers round the toolkit. The folders get no FOX include
# path, but <fox-1.6/fx.h> would still compile; so every file is read again whenever it changes.
function(chipwright_refuse_toolkit)
  set(toolkit_include "^[ \t]*#[ \t]*include[ \t]*[<\"](fox-1\\.6/|([^>\"]*/)?(fx|FX)[A-Za-z0-9_]*\\.h[>\"])")
  chipwright_refuse_includes("${toolkit_include}" " is in a toolkit-free folder but includes a FOX header "
                             "; move the code that needs the toolkit to the user interface in the folder above." ${ARGN})
endfunction()

# chipwright_refuse_headers(IN <dirs...> HEADERS_OF <dirs...> WHAT <text> MOVE <text>)
# Stops the configuration when a source or header under the IN folders (tests included) includes,
# by any path, a header whose name is that of a header under the HEADERS_OF folders. The core gets
# no include path of the window rules, but "../windowrules/x.h" would still compile, and a header
# of a library it does not link leaves a linker error far from the cause.
function(chipwright_refuse_headers)
  cmake_parse_arguments(ARG "" "WHAT;MOVE" "IN;HEADERS_OF" ${ARGN})
  set(names)
  foreach(dir IN LISTS ARG_HEADERS_OF)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.h)
    foreach(header IN LISTS found)
      get_filename_component(name ${header} NAME)
      string(REPLACE "." "\\." name "${name}")
      list(APPEND names ${name})
    endforeach()
  endforeach()
  if(NOT names)
    return()
  endif()
  list(REMOVE_DUPLICATES names)
  list(JOIN names "|" alternatives)
  set(refused_include "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*/)?(${alternatives})[>\"]")
  chipwright_refuse_includes("${refused_include}" " includes a header of ${ARG_WHAT} " "; ${ARG_MOVE}" ${ARG_IN})
endfunction()

# chipwright_refuse_layers(CORE <dirs...> RUN <dirs...> WINDOWRULES <dirs...>)
# The include rules of the toolkit-free layers, from the bottom: the core, a run's pieces, the
# windows' rules. None of them may include a FOX header, and each includes headers of the layers
# below it only: a core file that includes a header of the run or window-rule folders, or a run
# file that includes a header of the window-rule folders, stops the configuration.
function(chipwright_refuse_layers)
  cmake_parse_arguments(ARG "" "" "CORE;RUN;WINDOWRULES" ${ARGN})
  chipwright_refuse_toolkit(${ARG_CORE} ${ARG_RUN} ${ARG_WINDOWRULES})
  chipwright_refuse_headers(IN ${ARG_CORE} HEADERS_OF ${ARG_RUN} ${ARG_WINDOWRULES} WHAT "the layers above the core"
                            MOVE "the core runs a job without any window: move what both need into the core.")
  chipwright_refuse_headers(IN ${ARG_RUN} HEADERS_OF ${ARG_WINDOWRULES} WHAT "the window rules"
                            MOVE "a run's pieces serve the windows and the batch run alike: move what both need into run/.")
endfunction()

# chipwright_refuse_includes(<regex> <before> <after> <dirs...>)
# Stops the configuration at the first source or header under the folders with a line that
# matches the regex, saying "<file><before>(<line>)<after>"; every file is read again whenever
# it changes.
function(chipwright_refuse_includes regex before after)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files})
  foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "${regex}")
    if(lines)
      list(GET lines 0 line)
      string(STRIP "${line}" line)
      file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${file})
      message(FATAL_ERROR "${shown}${before}(${line})${after}")
    endif()
  endforeach()
endfunction()

# chipwright_tests(<dir> LIBS <targets...> [KEYBOARD <test executables...>])
# One GoogleTest executable per <dir>/*_test.cpp, registered with CTest test by test,
# so that ctest -j runs them in parallel. Tests use ephemeral ports and their own
# temporary folders, never fixed ones.
function(chipwright_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;KEYBOARD" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main Threads::Threads)
    # A test that skips for want of an X display shows as skipped, not passed: the skip comes
    # from the executable's environment set-up, where GoogleTest still reports a pass. The
    # module's own pattern for skips made inside a test stays in force beside it.
    set(properties TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]|\\[no X display\\]")
    # Tests that type on the virtual display's one keyboard (xdotool) take turns with each
    # other: keys sent while another test moves the focus would reach the wrong window.
    if(name IN_LIST ARG_KEYBOARD)
      list(APPEND properties RESOURCE_LOCK x-keyboard)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endforeach()
endfunction()

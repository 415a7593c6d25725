# Run by CTest as a script (cmake -P): configures small probe projects with
# chipwright_refuse_headers and checks that a core file including a header of the window rules
# stops the configuration, naming the file, while one that does not configures.
#   -DCHIPWRIGHT_CMAKE=<cmake/Chipwright.cmake> -DWORK=<an empty folder of the build tree>
file(REMOVE_RECURSE ${WORK})

function(probe name content expect_refusal)
  set(dir ${WORK}/${name})
  file(WRITE ${dir}/windowrules/rule.h "#pragma once\n")
  file(WRITE ${dir}/core/user.cpp "${content}\n")
  file(WRITE ${dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(probe NONE)\ninclude(${CHIPWRIGHT_CMAKE})\n"
       "chipwright_refuse_headers(IN \${PROJECT_SOURCE_DIR}/core HEADERS_OF \${PROJECT_SOURCE_DIR}/windowrules\n"
       "                          WHAT \"the window rules\" MOVE \"move it.\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(FIND "${output}" "core/user.cpp includes a header of the window rules" named)
  if(expect_refusal AND (result EQUAL 0 OR named EQUAL -1))
    message(FATAL_ERROR "${name}: the configuration did not refuse it:\n${output}")
  elseif(NOT expect_refusal AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the configuration refused it:\n${output}")
  endif()
  message(STATUS "${name}: as expected")
endfunction()

probe(quoted "#include \"rule.h\"" TRUE)
probe(by-path "  #  include <../windowrules/rule.h>" TRUE)
probe(other-name "#include \"myrule.h\"\n#include \"rule.hpp\"" FALSE)
probe(in-a-comment "// rule.h holds the rule" FALSE)

# Run by CTest as a script (cmake -P): configures small probe projects with the layers' include
# rules (chipwright_refuse_layers) and checks that a file including a header of a layer above its
# own, or a FOX header, stops the configuration naming the file, while one that keeps to the
# layers below it configures.
#   -DCHIPWRIGHT_CMAKE=<cmake/Chipwright.cmake> -DWORK=<an empty folder of the build tree>
file(REMOVE_RECURSE ${WORK})

# probe(<name> <folder of the file> <content> <text of the refusal, or "" when none is expected>)
function(probe name folder content refusal)
  set(dir ${WORK}/${name})
  file(WRITE ${dir}/core/engine.h "#pragma once\n")
  file(WRITE ${dir}/run/step.h "#pragma once\n")
  file(WRITE ${dir}/windowrules/rule.h "#pragma once\n")
  file(WRITE ${dir}/${folder}/user.cpp "${content}\n")
  file(WRITE ${dir}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(probe NONE)\ninclude(${CHIPWRIGHT_CMAKE})\n"
       "chipwright_refuse_layers(CORE \${PROJECT_SOURCE_DIR}/core RUN \${PROJECT_SOURCE_DIR}/run\n"
       "                         WINDOWRULES \${PROJECT_SOURCE_DIR}/windowrules)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(refusal)
    string(FIND "${output}" "${folder}/user.cpp ${refusal}" named)
    if(result EQUAL 0 OR named EQUAL -1)
      message(FATAL_ERROR "${name}: the configuration did not refuse it as expected:\n${output}")
    endif()
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: the configuration refused it:\n${output}")
  endif()
  message(STATUS "${name}: as expected")
endfunction()

set(above_core "includes a header of the layers above the core")
set(rules "includes a header of the window rules")
set(toolkit "is in a toolkit-free folder but includes a FOX header")
probe(core-quoted-rule core "#include \"rule.h\"" "${above_core}")
probe(core-rule-by-path core "  #  include <../windowrules/rule.h>" "${above_core}")
probe(core-run-step core "#include \"step.h\"" "${above_core}")
probe(core-run-by-path core "#include \"../run/step.h\"" "${above_core}")
probe(core-other-names core "#include \"myrule.h\"\n#include \"rule.hpp\"\n#include \"engine.h\"" "")
probe(core-in-a-comment core "// rule.h and step.h hold the rules" "")
probe(run-rule run "#include \"rule.h\"" "${rules}")
probe(run-rule-by-path run "#include <../windowrules/rule.h>" "${rules}")
probe(run-below-it run "#include \"engine.h\"\n#include \"step.h\"" "")
probe(rules-below-them windowrules "#include \"engine.h\"\n#include \"step.h\"\n#include \"rule.h\"" "")
probe(run-toolkit run "#include <fox-1.6/fx.h>" "${toolkit}")
probe(rules-toolkit windowrules "#include \"FXApp.h\"" "${toolkit}")

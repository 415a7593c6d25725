# Run with cmake -P: wraps GIF files into a C++ header/source pair with reswrap.
#   -DRESWRAP=<reswrap> -DOUT_DIR=<dir> -DNAME=<stem> -DNAMESPACE=<ns> -DFILES=<a.gif;b.gif>
# Each picture becomes <NAMESPACE>::icon_<file stem>, an array of the file's bytes.
string(REPLACE "," ";" FILES "${FILES}")
set(header ${OUT_DIR}/${NAME}.h)
set(source ${OUT_DIR}/${NAME}.cpp)
execute_process(COMMAND ${RESWRAP} -i -z -n ${NAMESPACE} -p icon_ -o ${header}.tmp ${FILES}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${RESWRAP} -z -n ${NAMESPACE} -p icon_ -o ${source}.tmp ${FILES}
                COMMAND_ERROR_IS_FATAL ANY)
file(READ ${header}.tmp header_text)
file(READ ${source}.tmp source_text)
file(WRITE ${header} "#pragma once\n${header_text}")
# The declarations give the arrays external linkage; without them a const array is file-local.
file(WRITE ${source} "#include \"${NAME}.h\"\n${source_text}")
file(REMOVE ${header}.tmp ${source}.tmp)

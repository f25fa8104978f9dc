# Installs the build tree into WORK_DIR/prefix, then builds and runs the
# consumer in CONSUMER_DIR twice: through find_package(QRTcore) and through
# pkg-config.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(expected "A(a)\n0:A~[Null]->2; 1:Bond![Bond]-; 2:a~[Null]->1\n")

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(header builtins.h pattern_graph.h node.h containers.h map.h)
  if(NOT EXISTS ${prefix}/include/qrtcore/${header})
    message(FATAL_ERROR "missing installed header ${header}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT last_output STREQUAL expected)
  message(FATAL_ERROR "find_package consumer printed:\n${last_output}")
endif()

file(GLOB_RECURSE pc_files ${prefix}/*/qrtcore.pc)
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
execute_process(COMMAND pkg-config --static --cflags --libs qrtcore
  OUTPUT_VARIABLE flags RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know qrtcore")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(c++ -std=c++17 ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/pc-consumer ${flags})
run(${WORK_DIR}/pc-consumer)
if(NOT last_output STREQUAL expected)
  message(FATAL_ERROR "pkg-config consumer printed:\n${last_output}")
endif()

# Installs the python component into a staging folder (DESTDIR) and imports
# the package from there, in a folder where the build's copy is not visible.
# Variables: BUILD_DIR, STAGE, INSTALL_DIR (absolute), PYTHON.

file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR} --component python
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install --component python failed")
endif()
set(site ${STAGE}${INSTALL_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH PYTHONPATH=${site} ${PYTHON} -c
    "import qrtcore; print(qrtcore.__file__); print(qrtcore.Molecules(['A(x)']).parse('A(x!1).A(x!1)').label)"
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE imported OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "the installed package does not import:\n${errors}")
endif()
string(FIND "${output}" "${site}/qrtcore/__init__.py" found)
if(NOT found EQUAL 0)
  message(FATAL_ERROR "imported from elsewhere than the staged install:\n${output}")
endif()

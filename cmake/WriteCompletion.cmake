# Writes the bash completion of targa by running the program built:
# cmake -DPROGRAM=targa -DOUTPUT=file -P WriteCompletion.cmake
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${PROGRAM} --bash-completion OUTPUT_FILE ${OUTPUT}.new
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "${PROGRAM} --bash-completion failed (${result}): ${error}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})

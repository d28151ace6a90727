# Merges static archives into one with an ar MRI script.
# ARCHIVES is a |-separated list.
string(REPLACE "|" ";" ARCHIVES "${ARCHIVES}")
set(script "CREATE ${OUTPUT}\n")
foreach(a ${ARCHIVES})
  string(APPEND script "ADDLIB ${a}\n")
endforeach()
string(APPEND script "SAVE\nEND\n")
file(WRITE ${OUTPUT}.mri "${script}")
execute_process(COMMAND ${AR} -M INPUT_FILE ${OUTPUT}.mri RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ar -M failed: ${rc}")
endif()

# Run by cpack on the staged files before it packs them: strips the programs
# as Debian's own packages are stripped, also of the .comment and .note
# sections, which only name the tool chain.
find_program(_strip NAMES strip REQUIRED)
file(GLOB _programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
if(NOT _programs)
  message(FATAL_ERROR "no programs staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
execute_process(COMMAND ${_strip} --remove-section=.comment --remove-section=.note ${_programs}
                COMMAND_ERROR_IS_FATAL ANY)

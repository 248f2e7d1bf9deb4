# Run by cpack on the staged files before it packs them: strips every
# program and DLL, the Qt ones included (they come with their symbol tables,
# about half their size).
if(NOT CPACK_FWTOOL_STRIP)
  message(FATAL_ERROR "no strip program for the Windows files was configured")
endif()
file(GLOB_RECURSE _binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll")
if(NOT _binaries)
  message(FATAL_ERROR "no programs staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
execute_process(COMMAND ${CPACK_FWTOOL_STRIP} --strip-unneeded ${_binaries} COMMAND_ERROR_IS_FATAL ANY)

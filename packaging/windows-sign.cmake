# Run by cpack after windows-strip.cmake: signs the staged programs with
# scripts/windows-sign when FWTOOL_SIGN_CERT names a certificate (a
# signature is over the bytes, so it comes after the stripping), and the
# installer's PATH editor, which the installer takes from the build tree.
# Without a certificate it does nothing.
if("$ENV{FWTOOL_SIGN_CERT}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE _programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
execute_process(COMMAND ${CPACK_FWTOOL_SIGN} ${_programs} ${CPACK_FWTOOL_PATH_HELPER}
                COMMAND_ERROR_IS_FATAL ANY)

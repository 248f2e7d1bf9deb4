# Installing fwtool on Windows and its two packages (`./run windows`): a
# portable zip and an NSIS installer, both from the same staged folder:
#   bin/  fwtool.exe, fwstation.exe, fwflash.exe, the Qt and MinGW runtime DLLs,
#         platforms/qwindows.dll, styles/qwindowsvistastyle.dll,
#         sqldrivers/qsqlite.dll and qsqlpsql.dll with libpq.dll (records)
#   copyright.txt, licenses/  fwtool's terms and those of what it ships
# The programs find their DLLs beside them and Qt finds its plugins in the
# program's folder, so nothing needs a PATH entry or a qt.conf.

install(TARGETS fwtool fwstation fwflash RUNTIME DESTINATION bin)
install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
              $<TARGET_FILE:Qt6::SerialPort>
        DESTINATION bin)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION bin/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION bin/styles)

# Qt SQL and its drivers for SQLite (SQLite linked in) and PostgreSQL (with
# libpq, which needs only system DLLs), built apart from Qt by
# scripts/windows-sqldrivers. Qt looks for them in sqldrivers/ beside the
# program; Windows finds libpq.dll in the program's folder.
find_package(Qt6 REQUIRED COMPONENTS Sql)
set(FWTOOL_SQLDRIVERS_PREFIX "" CACHE PATH "The SQL drivers built by scripts/windows-sqldrivers")
set(_sqldrivers ${FWTOOL_SQLDRIVERS_PREFIX}/plugins/sqldrivers)
foreach(file ${_sqldrivers}/qsqlite.dll ${_sqldrivers}/qsqlpsql.dll
             ${FWTOOL_SQLDRIVERS_PREFIX}/bin/libpq.dll
             ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/postgresql.txt
             ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/sqlite.txt)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: FWTOOL_SQLDRIVERS_PREFIX must name what "
                        "scripts/windows-sqldrivers built (got '${FWTOOL_SQLDRIVERS_PREFIX}')")
  endif()
endforeach()
install(FILES $<TARGET_FILE:Qt6::Sql> ${FWTOOL_SQLDRIVERS_PREFIX}/bin/libpq.dll DESTINATION bin)
install(FILES ${_sqldrivers}/qsqlite.dll ${_sqldrivers}/qsqlpsql.dll DESTINATION bin/sqldrivers)

# The compiler's own runtime, from wherever the MinGW packages put it.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  install(FILES ${_path} DESTINATION bin)
endforeach()
install(FILES copyright DESTINATION . RENAME copyright.txt)
# The licences of what the folder ships besides fwtool (Qt under the LGPL,
# the GCC runtime, winpthreads, libpq under the PostgreSQL Licence, SQLite in
# the public domain), as Debian states them for the sources these were built
# from.
foreach(entry libqt6core6:qt6-base libqt6serialport6:qt6-serialport gcc-mingw-w64-base:gcc-runtime
              mingw-w64-common:mingw-w64)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 name)
  if(NOT EXISTS /usr/share/doc/${package}/copyright)
    message(FATAL_ERROR "/usr/share/doc/${package}/copyright is missing (install ${package})")
  endif()
  install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses RENAME ${name}.txt)
endforeach()
install(FILES ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/postgresql.txt
              ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/sqlite.txt DESTINATION licenses)
# ELFIO's MIT licence: its headers are built into both programs.
install(FILES ${FWTOOL_ELFIO_INCLUDE}/LICENSE.txt DESTINATION licenses RENAME elfio.txt)
install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses RENAME LGPL-3.txt)
install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses RENAME GPL-3.txt)

set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_NAME fwtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fwtool developers")
set(CPACK_PACKAGE_CONTACT "fwtool developers <fwtool@fwtool.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware flasher for serial boot loaders")
set(CPACK_PACKAGE_FILE_NAME fwtool-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY fwtool)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY fwtool)
# A Start-menu entry for each window; fwflash is for a console.
set(CPACK_PACKAGE_EXECUTABLES fwtool "fwtool (Firmware Flasher)" fwstation "fwtool Station")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/copyright)
set(CPACK_NSIS_PACKAGE_NAME fwtool)
set(CPACK_NSIS_DISPLAY_NAME "fwtool ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# Offers the bin folder on PATH (for fwflash in a console); off unless chosen.
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\fwtool.exe")
set(CPACK_NSIS_MUI_FINISHPAGE_RUN fwtool.exe)
# A 64-bit installer, like the programs (wine64 runs no 32-bit ones).
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_SOURCE_DIR}/makensis-amd64)
# Every DLL, the Qt ones included, is stripped before packing: the staged
# files are what both packages hold.
set(CPACK_FWTOOL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows-strip.cmake)
# The installer is named -setup.exe; the zip keeps the plain name.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows-cpack-per-generator.cmake)
include(CPack)

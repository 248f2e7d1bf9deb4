# Installing fwtool on Windows and its two packages (`./run windows`): a
# portable zip and an NSIS installer, both from the same staged folder:
#   bin/  fwtool.exe, fwstation.exe, fwflash.exe, the Qt and MinGW runtime DLLs,
#         platforms/qwindows.dll, styles/qwindowsvistastyle.dll,
#         sqldrivers/qsqlite.dll and qsqlpsql.dll with libpq.dll (records)
#   LICENSE.txt   fwtool's licence (Apache-2.0)
#   README.txt    what it is and the quick start
#   sample.bin    the demo's sample image; sample.hex, the same as Intel HEX
#   licenses/     the terms of what it ships besides, with their texts
#   schema/       the JSON Schemas of the lines the programs write
# The programs find their DLLs beside them and Qt finds its plugins in the
# program's folder, so nothing needs a PATH entry or a qt.conf.

# The programs' resources: icon, version and manifest (packaging/windows/).
enable_language(RC)
set(FWTOOL_COPYRIGHT "Copyright 2026 fwtool developers. Apache License 2.0.")
string(REPLACE "." "," FWTOOL_RC_VERSION_COMMAS "${PROJECT_VERSION}.0")
set(FWTOOL_RC_ICON ${PROJECT_SOURCE_DIR}/ui/icons/fwtool.ico)
set(FWTOOL_RC_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/windows/program.manifest)
foreach(entry "fwtool:fwtool, firmware flasher" "fwstation:fwtool Station, firmware flashing on many ports"
              "fwflash:fwflash, command-line firmware flasher")
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 FWTOOL_RC_PROGRAM)
  list(GET entry 1 FWTOOL_RC_DESCRIPTION)
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${FWTOOL_RC_PROGRAM}.rc)
  configure_file(windows/program.rc.in ${_rc} @ONLY)
  target_sources(${FWTOOL_RC_PROGRAM} PRIVATE ${_rc})
  set_property(SOURCE ${_rc} DIRECTORY ${PROJECT_SOURCE_DIR}/ui ${PROJECT_SOURCE_DIR}/station_ui ${PROJECT_SOURCE_DIR}/cli APPEND PROPERTY
               OBJECT_DEPENDS ${FWTOOL_RC_ICON} ${FWTOOL_RC_MANIFEST})
endforeach()

# The installer's PATH editor (windows/fwtool_path_win.cpp): installed by
# the installer beside its uninstaller, not part of the zip. Linked
# statically, since it sits outside bin/ and its DLLs.
add_executable(fwtool_path windows/fwtool_path_win.cpp)
target_link_libraries(fwtool_path PRIVATE fwpath_entries)
target_link_options(fwtool_path PRIVATE -municode -static -s)
set_target_properties(fwtool_path PROPERTIES OUTPUT_NAME fwtool-path
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/installer)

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
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
# CR LF, as Notepad before Windows 10 1809 and other Windows tools want it.
configure_file(windows/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)
# The demo's sample image (its rule is in packaging/CMakeLists.txt).
add_custom_target(fwtool_windows_files ALL DEPENDS ${_sample} ${_sample_hex} fwtool_path)
install(FILES ${_sample} ${_sample_hex} DESTINATION .)
# The JSON Schemas of the lines the programs write (packaging/CMakeLists.txt).
install(FILES ${FWTOOL_SCHEMAS} DESTINATION schema)
# The licences of what the folder ships besides fwtool (Qt under the LGPL,
# the GCC runtime, winpthreads, libpq under the PostgreSQL Licence, SQLite in
# the public domain), as Debian states them for the sources these
# were built from. Those statements send the reader to
# /usr/share/common-licenses, which a Windows machine has not got: each text
# named there is shipped in licenses/ and the shipped statement names that
# copy instead.
set(_licences ${CMAKE_CURRENT_BINARY_DIR}/windows-licenses)
file(REMOVE_RECURSE ${_licences})
set(_texts "")
foreach(entry libqt6core6:qt6-base libqt6serialport6:qt6-serialport gcc-mingw-w64-base:gcc-runtime
              mingw-w64-common:mingw-w64)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 name)
  set(_statement /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${_statement})
    message(FATAL_ERROR "${_statement} is missing (install ${package})")
  endif()
  file(READ ${_statement} _text)
  # A name is letters, digits, + and -, then any .N parts: "GPL-3." ends a
  # sentence, "LGPL-2.1" is a name.
  set(_name_re "/usr/share/common-licenses/([A-Za-z0-9+-]+(\\.[0-9]+)*)")
  string(REGEX MATCHALL "${_name_re}" _refs "${_text}")
  foreach(_ref ${_refs})
    string(REGEX REPLACE "^${_name_re}$" "\\1" _text_name "${_ref}")
    list(APPEND _texts ${_text_name})
  endforeach()
  string(REGEX REPLACE "${_name_re}" "licenses\\\\\\1.txt" _text "${_text}")
  file(WRITE ${_licences}/${name}.txt "${_text}")
endforeach()
install(FILES ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/postgresql.txt
              ${FWTOOL_SQLDRIVERS_PREFIX}/licenses/sqlite.txt DESTINATION licenses)
# ELFIO's MIT licence: its headers are built into the programs.
install(FILES ${FWTOOL_ELFIO_INCLUDE}/LICENSE.txt DESTINATION licenses RENAME elfio.txt)
list(REMOVE_DUPLICATES _texts)
foreach(_text_name ${_texts})
  # GPL, LGPL and GFDL are links to the newest version; the copy is the text.
  file(REAL_PATH /usr/share/common-licenses/${_text_name} _source)
  if(NOT EXISTS ${_source})
    message(FATAL_ERROR "/usr/share/common-licenses/${_text_name} is named by a licence statement but missing")
  endif()
  configure_file(${_source} ${_licences}/${_text_name}.txt COPYONLY)
endforeach()
install(DIRECTORY ${_licences}/ DESTINATION licenses)

set(CPACK_GENERATOR "ZIP;NSIS")
set(CPACK_PACKAGE_NAME fwtool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "fwtool developers")
set(CPACK_PACKAGE_CONTACT "fwtool developers <fwtool@fwtool.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware flasher for serial boot loaders")
set(CPACK_PACKAGE_FILE_NAME fwtool-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY fwtool)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY fwtool)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_PACKAGE_NAME fwtool)
set(CPACK_NSIS_DISPLAY_NAME "fwtool ${PROJECT_VERSION}")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_URL_INFO_ABOUT "https://fwtool.github.io/")
# The installer is the project's own script (windows/NSIS.template.in): it
# edits PATH through fwtool-path.exe, takes /PATH= on the command line and
# writes the Apps entry in full.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set(CPACK_FWTOOL_PATH_HELPER ${CMAKE_CURRENT_BINARY_DIR}/installer/fwtool-path.exe)
set(CPACK_FWTOOL_ICON ${FWTOOL_RC_ICON})
set(CPACK_FWTOOL_VERSION4 "${PROJECT_VERSION}.0")
set(CPACK_FWTOOL_COPYRIGHT "${FWTOOL_COPYRIGHT}")
# A 64-bit installer, like the programs (wine64 runs no 32-bit ones).
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_SOURCE_DIR}/makensis-amd64)
# Every DLL, the Qt ones included, is stripped before packing: the staged
# files are what both packages hold.
set(CPACK_FWTOOL_STRIP ${CMAKE_STRIP})
# Then, given a certificate (FWTOOL_SIGN_CERT), the programs are signed.
set(CPACK_FWTOOL_SIGN ${PROJECT_SOURCE_DIR}/scripts/windows-sign)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/windows-strip.cmake
                            ${CMAKE_CURRENT_SOURCE_DIR}/windows-sign.cmake)
# The installer is named -setup.exe; the zip keeps the plain name.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows-cpack-per-generator.cmake)
include(CPack)

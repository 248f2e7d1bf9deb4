# fwtool_library(NAME [MOC] SOURCES...): one of our static libraries, its
# headers included from the top of the tree ("station/port_runner.h"), in
# C++20. qt_standard_project_setup() turns Qt's code generators on for
# every target; a library gets moc only when it asks with MOC, so that the
# others build without a scan of their headers.
function(fwtool_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MOC" "" "")
  add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(arg_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC OFF AUTORCC OFF)
  else()
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endif()
endfunction()

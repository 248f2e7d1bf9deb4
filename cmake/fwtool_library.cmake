# fwtool_library(NAME [MOC] SOURCES...): one of our static libraries, its
# headers included from the top of the tree ("station/port_runner.h"), in
# C++20, with moc only when it asks with MOC (the top CMakeLists.txt turns
# Qt's code generators off for every other target).
function(fwtool_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MOC" "" "")
  add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(arg_MOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()

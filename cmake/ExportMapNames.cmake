# Writes the names that the export map makes global as a C++ list, so that
# the exports can check at compile time that the map and the entry points
# agree (module/Exports.cpp). Run with
#   cmake -DMAP=<module/exports.map> -DOUT=<header> -P ExportMapNames.cmake
file(READ "${MAP}" text)
if(NOT text MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${MAP}: no global: section before local:")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${CMAKE_MATCH_1}")
set(out "// Made from module/exports.map at build time (cmake/ExportMapNames.cmake).\n")
string(APPEND out "#pragma once\n\n#include <string_view>\n\n")
string(APPEND out "// The names the export map makes global, in its order.\n")
string(APPEND out "constexpr std::string_view kExportMapNames[] = {\n")
foreach(name ${names})
  string(APPEND out "    \"${name}\",\n")
endforeach()
string(APPEND out "};\n")
file(WRITE "${OUT}" "${out}")

# Checks that the dispatch table and the export map are held against the
# exports while compiling: module/Exports.cpp compiles as it is, and does not
# once one row of the dispatch table (module/CallRules.h) or one name of the
# export map (module/exports.map) is changed as CASE says. Run with
#   cmake -DCASE=<case> -DROOT=<source tree> -DWORK=<scratch folder> -DCXX=<compiler> -P CheckDispatchRows.cmake
#
# Each case: its name | the file it changes | the text changed | what it
# becomes (@ stands for a semicolon) | a pattern of what the compiler must say.
cmake_policy(VERSION 3.20)
set(cases
  "as-is"
  "misspelt-row|rows|X(SignRecover, |X(SignRecovr, |names no export C_SignRecovr"
  "row-missing|rows|X(SignRecover, |ZEMA_NO_ROW(SignRecover, |must be listed as unsupported"
  "method-missing|rows|X(SignRecover, |X(GetInfo, |GetInfo.*P11Module"
  "map-lacks-export|map|C_DigestKey@|@|exports.map and the entry points differ"
  "map-extra-name|map|C_DigestKey@|C_DigestKey@ C_DigestKy@|exports.map and the entry points differ"
)
set(found FALSE)
foreach(entry ${cases})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  if(name STREQUAL CASE)
    set(found TRUE)
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 changed)
      list(GET parts 2 from)
      list(GET parts 3 to)
      list(GET parts 4 expected)
      string(REPLACE "@" ";" from "${from}")
      string(REPLACE "@" ";" to "${to}")
    else()
      set(changed "")
    endif()
  endif()
endforeach()
if(NOT found)
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/module")
file(READ "${ROOT}/module/CallRules.h" rows)
file(READ "${ROOT}/module/exports.map" map)
if(changed STREQUAL "rows")
  string(FIND "${rows}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case ${CASE}: no \"${from}\" in module/CallRules.h")
  endif()
  string(REPLACE "${from}" "${to}" rows "${rows}")
elseif(changed STREQUAL "map")
  string(FIND "${map}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case ${CASE}: no \"${from}\" in module/exports.map")
  endif()
  string(REPLACE "${from}" "${to}" map "${map}")
endif()
# A row taken out of the table: ZEMA_NO_ROW(...) stands for nothing.
file(WRITE "${WORK}/module/CallRules.h" "#define ZEMA_NO_ROW(...)\n${rows}")
file(WRITE "${WORK}/exports.map" "${map}")
execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${WORK}/exports.map -DOUT=${WORK}/module/ExportMapNames.h
                        -P ${ROOT}/cmake/ExportMapNames.cmake
                RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "case ${CASE}: the export map could not be listed")
endif()

# The scratch folder comes first: its CallRules.h and ExportMapNames.h stand
# in for the tree's.
execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -DZEMA_BUILDING_MODULE -I${WORK} -I${ROOT}
                        ${ROOT}/module/Exports.cpp
                RESULT_VARIABLE compiled OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(changed STREQUAL "")
  if(NOT compiled EQUAL 0)
    message(FATAL_ERROR "module/Exports.cpp does not compile as it is:\n${err}")
  endif()
else()
  if(compiled EQUAL 0)
    message(FATAL_ERROR "case ${CASE}: module/Exports.cpp compiles with the change")
  endif()
  if(NOT err MATCHES "${expected}")
    message(FATAL_ERROR "case ${CASE}: the compiler did not say \"${expected}\":\n${err}")
  endif()
endif()

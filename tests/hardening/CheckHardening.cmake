# Checks with readelf that a linked program carries the hardening the build
# asks for (cmake/Hardening.cmake):
#   cmake -DREADELF=... -DPROGRAM=... -DINPUTS=<file> -DSTARTFILES=<file> -P CheckHardening.cmake
# INPUTS names, one a line, the objects and archives of ours linked into the
# program; STARTFILES the C runtime's start files the linker adds.
#
# The control-flow protection note survives the link only when every input
# has it. Where the C runtime's start files lack it (Debian 12's glibc does),
# no program can carry it; then every input of ours is checked for it
# instead, so that the program gets the note once the runtime has it, and
# from then on the program itself is checked.

foreach(var READELF PROGRAM INPUTS STARTFILES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "CheckHardening.cmake: ${var} not given")
  endif()
endforeach()

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

function(readelf out)
  execute_process(COMMAND "${READELF}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf ${ARGN} failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Every object of `file` (an archive lists each member) has IBT and SHSTK.
# Sets `missing` to the members without them.
function(cetMissing file missing)
  readelf(text -n -W "${file}")
  set(lacking "")
  if(text MATCHES "(^|\n)File: ")
    # An archive: the notes of each member follow a "File: archive(member)" line.
    string(REPLACE "\nFile: " ";" parts "\n${text}")
    list(POP_FRONT parts)
    foreach(part IN LISTS parts)
      string(REGEX MATCH "^[^\n]*" name "${part}")
      if(NOT part MATCHES "x86 feature: [^\n]*IBT" OR NOT part MATCHES "x86 feature: [^\n]*SHSTK")
        list(APPEND lacking "${name}")
      endif()
    endforeach()
  elseif(NOT text MATCHES "x86 feature: [^\n]*IBT" OR NOT text MATCHES "x86 feature: [^\n]*SHSTK")
    list(APPEND lacking "${file}")
  endif()
  set(${missing} "${lacking}" PARENT_SCOPE)
endfunction()

readelf(symbols --dyn-syms -W "${PROGRAM}")
if(NOT symbols MATCHES "__stack_chk_fail")
  fail("no stack protector: __stack_chk_fail is not referenced")
endif()
string(REGEX MATCHALL "__[a-z0-9_]+_chk" checked "${symbols}")
list(REMOVE_ITEM checked __stack_chk __stack_chk_fail __stack_chk_guard)
list(REMOVE_DUPLICATES checked)
if(NOT checked)
  fail("no _FORTIFY_SOURCE: no __*_chk function is referenced")
endif()

readelf(dynamic -d -W "${PROGRAM}")
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  fail("no full RELRO: neither BIND_NOW nor FLAGS_1 NOW")
endif()
if(NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*PIE")
  fail("not position-independent: FLAGS_1 lacks PIE")
endif()

readelf(segments -l -W "${PROGRAM}")
if(NOT segments MATCHES "GNU_RELRO")
  fail("no GNU_RELRO segment")
endif()
if(NOT segments MATCHES "GNU_STACK[^\n]* RW  ")
  fail("the stack is executable or unmarked (GNU_STACK is not RW)")
endif()

# Control-flow protection: only on x86.
readelf(header -h "${PROGRAM}")
if(header MATCHES "Machine:[^\n]*(X86-64|80386)")
  file(STRINGS "${STARTFILES}" startFiles)
  set(runtimeLacks "")
  foreach(f IN LISTS startFiles)
    cetMissing("${f}" lacking)
    list(APPEND runtimeLacks ${lacking})
  endforeach()
  if(runtimeLacks)
    list(JOIN runtimeLacks ", " names)
    message(STATUS "the C runtime lacks IBT/SHSTK (${names}): checking our own objects for them")
    file(STRINGS "${INPUTS}" inputs)
    foreach(f IN LISTS inputs)
      cetMissing("${f}" lacking)
      foreach(member IN LISTS lacking)
        fail("no IBT/SHSTK property: ${member}")
      endforeach()
    endforeach()
  else()
    cetMissing("${PROGRAM}" lacking)
    if(lacking)
      fail("no IBT/SHSTK property on the program: some linked object lacks it")
    endif()
  endif()
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${PROGRAM}:\n  ${text}")
endif()
message(STATUS "${PROGRAM}: hardened (checked calls: ${checked})")

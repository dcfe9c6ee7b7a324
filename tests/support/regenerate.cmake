# Runs a generator of committed files into a fresh folder and compares its
# output with the committed folder, file by file, both ways: a generated file
# that differs or is missing from the tree, and a committed file (matching
# PATTERN) the generator no longer makes, both fail.
#
#   cmake -DGENERATOR=prog -DCOMMITTED=dir -DPATTERN=*.bmp -DOUT=dir -P regenerate.cmake
#
# -DEMULATOR="runner;args" runs the generator under a runner (a cross
# build's programs under wine or qemu).
cmake_minimum_required(VERSION 3.25)

foreach(var GENERATOR COMMITTED PATTERN OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "regenerate.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND ${EMULATOR} "${GENERATOR}" "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed with ${status}")
endif()

file(GLOB made RELATIVE "${OUT}" "${OUT}/*")
file(GLOB kept RELATIVE "${COMMITTED}" "${COMMITTED}/${PATTERN}")
list(SORT made)
list(SORT kept)
set(faults "")
foreach(name IN LISTS made)
  if(NOT EXISTS "${COMMITTED}/${name}")
    string(APPEND faults "  ${name}: made but not committed\n")
    continue()
  endif()
  file(SHA256 "${OUT}/${name}" new)
  file(SHA256 "${COMMITTED}/${name}" old)
  if(NOT new STREQUAL old)
    string(APPEND faults "  ${name}: differs from the committed file\n")
  endif()
endforeach()
foreach(name IN LISTS kept)
  if(NOT name IN_LIST made)
    string(APPEND faults "  ${name}: committed but no longer made\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "${COMMITTED} is not what ${GENERATOR} makes:\n${faults}"
          "Regenerate with: ${GENERATOR} ${COMMITTED}")
endif()
list(LENGTH made count)
message(STATUS "${count} files match ${COMMITTED}")

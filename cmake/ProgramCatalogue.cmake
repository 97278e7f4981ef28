# The acceptance programs, from the one catalogue (config/programs.txt), read
# once for the whole build: a program's line starts at the left margin with
# its name and module kind, its test cases are indented. Sets
#   TAVRIX_PROGRAM_CATALOGUE  the file
#   TAVRIX_MODULE_PROGRAMS    the module programs, in the file's order
#   TAVRIX_BOARD_PROGRAMS     the base board's (kind "board": no module)
#   TAVRIX_ALL_PROGRAMS       both, module programs first
set(TAVRIX_PROGRAM_CATALOGUE ${PROJECT_SOURCE_DIR}/config/programs.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIX_PROGRAM_CATALOGUE})
file(STRINGS ${TAVRIX_PROGRAM_CATALOGUE} program_lines REGEX "^[a-z]")
set(TAVRIX_MODULE_PROGRAMS "")
set(TAVRIX_BOARD_PROGRAMS "")
foreach(line IN LISTS program_lines)
  if(NOT line MATCHES "^([a-z_]+) +([a-z_]+)$")
    message(FATAL_ERROR "${TAVRIX_PROGRAM_CATALOGUE}: not a program's name and kind: ${line}")
  endif()
  if(CMAKE_MATCH_2 STREQUAL "board")
    list(APPEND TAVRIX_BOARD_PROGRAMS ${CMAKE_MATCH_1})
  else()
    list(APPEND TAVRIX_MODULE_PROGRAMS ${CMAKE_MATCH_1})
  endif()
endforeach()
set(TAVRIX_ALL_PROGRAMS ${TAVRIX_MODULE_PROGRAMS} ${TAVRIX_BOARD_PROGRAMS})
unset(program_lines)

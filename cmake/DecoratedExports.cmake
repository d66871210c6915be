# The decorated export list of a 32-bit Windows DLL whose .def names its
# stdcall exports plainly (Play_Init): the same names with the argument
# bytes the public header gives them (Play_Init@0), as import libraries made
# with `dlltool -k` need them. The plain .def stays the one list; the sizes
# come from the header as a host's compiler reads it.
#
# Included: playplugin_decorated_def(NAME PLAIN_DEF OUTPUT INCLUDE_DIRS...)
#   compiles a probe that takes the address of every export through the
#   header and makes OUTPUT from the symbols it imports; the custom target
#   NAME makes it.
# Script mode (cmake -P): NM, OBJECTS, PLAIN_DEF and OUTPUT set; writes
#   OUTPUT from the probe's undefined __imp__ symbols.

# The LIBRARY line and the export names of a .def, in order.
function(playplugin_read_def def library_var names_var)
  file(STRINGS ${def} lines)
  set(library "")
  set(names "")
  set(in_exports FALSE)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^LIBRARY[ \t]+([^ \t]+)")
      set(library ${CMAKE_MATCH_1})
    elseif(line STREQUAL "EXPORTS")
      set(in_exports TRUE)
    elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${library_var} ${library} PARENT_SCOPE)
  set(${names_var} ${names} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  playplugin_read_def(${PLAIN_DEF} library names)
  execute_process(COMMAND ${NM} ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${OBJECTS} failed")
  endif()
  set(text "; The exports of ${library} with the argument bytes of their stdcall\n")
  string(APPEND text "; declarations, as a host compiled from the header refers to them. The DLL\n")
  string(APPEND text "; exports the plain names: an import library made from this list with\n")
  string(APPEND text "; `dlltool -k -d` or `llvm-dlltool -m i386 -k -d` maps one to the other.\n")
  string(APPEND text "LIBRARY ${library}\nEXPORTS\n")
  foreach(name IN LISTS names)
    if(NOT symbols MATCHES "[ \t]U __imp__(${name}@[0-9]+)[\r\n]")
      message(FATAL_ERROR "the header gives no stdcall declaration of ${name}")
    endif()
    string(APPEND text "  ${CMAKE_MATCH_1}\n")
  endforeach()
  file(WRITE ${OUTPUT} "${text}")
  return()
endif()

function(playplugin_decorated_def name plain_def output)
  playplugin_read_def(${plain_def} library names)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${plain_def})
  set(text "/* Made from ${plain_def}: takes the address of every export. */\n")
  string(APPEND text "#include \"playplugin.h\"\n\n")
  string(APPEND text "typedef void (*any_function)(void);\n")
  string(APPEND text "any_function volatile export_probe_sink;\n")
  string(APPEND text "void export_probe(void);\nvoid export_probe(void) {\n")
  foreach(export IN LISTS names)
    string(APPEND text "  export_probe_sink = (any_function)${export};\n")
  endforeach()
  string(APPEND text "}\n")
  set(probe_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_probe.c)
  file(CONFIGURE OUTPUT ${probe_source} CONTENT "${text}" @ONLY)

  add_library(${name}_probe OBJECT ${probe_source})
  target_include_directories(${name}_probe PRIVATE ${ARGN})
  target_compile_options(${name}_probe PRIVATE -Wall -Wextra -Werror)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<TARGET_OBJECTS:${name}_probe>"
            -DPLAIN_DEF=${plain_def} -DOUTPUT=${output} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${name}_probe $<TARGET_OBJECTS:${name}_probe> ${plain_def}
            ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMAND_EXPAND_LISTS
    COMMENT "Decorated export list ${output}")
  add_custom_target(${name} DEPENDS ${output})
endfunction()

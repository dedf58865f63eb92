# The node's code is built as one static library per layer. quarnel_layer() builds a
# layer from the files it lists and the lower layers it names; quarnel_layers_finish()
# writes the map of which header belongs to which layer, which the layer check reads.
#
# A layer fails to build when one of its files
#   - includes a header of a layer it does not depend on (directly or through a lower
#     layer), a header that no layer lists, or a test header;
#   - is a header that includes main.h (the chain's face for the code above it is
#     included from source files only);
#   - calls a function that only a higher layer defines: with QUARNEL_CHECK_LAYERS on,
#     every layer is linked whole into a small program together with its dependencies
#     and nothing else, so such a call is an undefined reference there.

set(QUARNEL_LAYER_MAP ${CMAKE_BINARY_DIR}/quarnel_layers.cmake)
set(QUARNEL_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CheckLayer.cmake)
set_property(GLOBAL PROPERTY QUARNEL_LAYER_MAP_CONTENT "")
set_property(GLOBAL PROPERTY QUARNEL_LAYERS "")

# quarnel_layer(<name> SOURCES <file>... HEADERS <file>... [DEPENDS <layer>...]
#               [LIBRARIES <external target>...])
# Files are relative to the current source directory. DEPENDS names the layers this one
# uses directly (linked PRIVATE); their own dependencies come with them. LIBRARIES are
# outside libraries whose headers this layer's headers include (linked PUBLIC).
function(quarnel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "SOURCES;HEADERS;DEPENDS;LIBRARIES")
  add_library(${name} STATIC ${L_SOURCES} ${L_HEADERS})
  quarnel_library_unity(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # Built with clang, the lock annotations of sync.h are checked too.
  target_compile_options(${name} PRIVATE ${QUARNEL_WARNINGS} $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
  target_link_libraries(${name} PRIVATE ${L_DEPENDS} PUBLIC ${L_LIBRARIES})

  # What this layer may include: itself and everything below it.
  set(allowed ${name})
  foreach(dep IN LISTS L_DEPENDS)
    get_property(dep_allowed GLOBAL PROPERTY QUARNEL_ALLOWED_${dep})
    if(NOT dep_allowed)
      message(FATAL_ERROR "layer ${name}: ${dep} is not a layer defined before it")
    endif()
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY QUARNEL_ALLOWED_${name} "${allowed}")
  set_property(GLOBAL APPEND PROPERTY QUARNEL_LAYERS ${name})

  set(content "set(QUARNEL_ALLOWED_${name} \"${allowed}\")\n")
  set(files "")
  foreach(f IN LISTS L_SOURCES L_HEADERS)
    list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  string(APPEND content "set(QUARNEL_FILES_${name} \"${files}\")\n")
  foreach(h IN LISTS L_HEADERS)
    string(APPEND content "set(\"QUARNEL_LAYER_OF_${h}\" ${name})\n")
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY QUARNEL_LAYER_MAP_CONTENT "${content}")

  # The include check runs before the layer's objects are compiled and again whenever
  # one of its files or the map changes.
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layercheck)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DMAP=${QUARNEL_LAYER_MAP} -DSTAMP=${stamp} -P ${QUARNEL_LAYER_CHECK_SCRIPT}
    DEPENDS ${files} ${QUARNEL_LAYER_MAP} ${QUARNEL_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of layer ${name}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)

  if(QUARNEL_CHECK_LAYERS)
    add_executable(${name}_linkcheck ${CMAKE_BINARY_DIR}/quarnel_layercheck_main.cpp)
    target_link_libraries(${name}_linkcheck PRIVATE
      -Wl,--whole-archive $<TARGET_FILE:${name}> -Wl,--no-whole-archive ${name} ${L_DEPENDS})
  endif()
endfunction()

# quarnel_program(<name> SOURCES <file>... DEPENDS <layer>...)
# A program's entry: an executable that links the named layers (and what they bring)
# and nothing else, with the same include check as a layer. Call it before
# quarnel_layers_finish().
function(quarnel_program name)
  cmake_parse_arguments(PARSE_ARGV 1 P "" "" "SOURCES;DEPENDS")
  add_executable(${name} ${P_SOURCES})
  target_compile_options(${name} PRIVATE ${QUARNEL_WARNINGS} $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>)
  target_link_libraries(${name} PRIVATE ${P_DEPENDS})

  set(allowed "")
  foreach(dep IN LISTS P_DEPENDS)
    get_property(dep_allowed GLOBAL PROPERTY QUARNEL_ALLOWED_${dep})
    if(NOT dep_allowed)
      message(FATAL_ERROR "program ${name}: ${dep} is not a layer defined before it")
    endif()
    list(APPEND allowed ${dep_allowed})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(files "")
  foreach(f IN LISTS P_SOURCES)
    list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND_STRING PROPERTY QUARNEL_LAYER_MAP_CONTENT
    "set(QUARNEL_ALLOWED_${name} \"${allowed}\")\nset(QUARNEL_FILES_${name} \"${files}\")\n")

  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.layercheck)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${name} -DMAP=${QUARNEL_LAYER_MAP} -DSTAMP=${stamp} -P ${QUARNEL_LAYER_CHECK_SCRIPT}
    DEPENDS ${files} ${QUARNEL_LAYER_MAP} ${QUARNEL_LAYER_CHECK_SCRIPT}
    COMMENT "Checking the includes of program ${name}"
    VERBATIM)
  add_custom_target(${name}_includes DEPENDS ${stamp})
  add_dependencies(${name} ${name}_includes)
endfunction()

function(quarnel_layers_finish)
  get_property(content GLOBAL PROPERTY QUARNEL_LAYER_MAP_CONTENT)
  file(GENERATE OUTPUT ${QUARNEL_LAYER_MAP} CONTENT "${content}")
endfunction()

if(QUARNEL_CHECK_LAYERS)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/quarnel_layercheck_main.cpp
    CONTENT "// Links one layer whole with only what it depends on.\nint main() { return 0; }\n")
endif()

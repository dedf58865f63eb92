# How the test programs' own sources are compiled.
#
# quarnel_test_sources(<target> <source>...)
# Adds the test files to the target in unity batches: QUARNEL_UNITY_BATCH_SIZE files at a
# time become one compilation unit (see UnityBatch.cmake), so that the heavy headers
# (GoogleTest, Boost, the node's) are read and their inline code is compiled once per batch
# instead of once per file. Each file keeps its file-scope names to itself: it sits in a
# namespace of its own within the unit. What a file may not do is declare at file scope a
# function or class that is defined elsewhere (a product function, say): declare it in a
# header instead; and a file that specialises a template at file scope is compiled alone
# (see below). In the sanitizer build the test files are compiled without optimisation:
# the node's layers keep -O1, which is where the tests spend their time, while the test
# files, long functions of assertions, compile several times faster at -O0 and are checked
# by the sanitizers all the same.
set(QUARNEL_UNITY_BATCH_SIZE 8 CACHE STRING "Test files per compilation unit (1: each file alone)")
set(QUARNEL_UNITY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/UnityBatch.cmake)

function(quarnel_test_sources target)
  set(sources ${ARGN})
  list(SORT sources)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(QUARNEL_UNITY_BATCH_SIZE LESS_EQUAL 1)
    target_sources(${target} PRIVATE ${sources})
    return()
  endif()
  # The files are included, not compiled: GCC takes the types of their anonymous
  # namespaces for types of a header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # The files' own directory, for the includes they name relative to it.
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # A file that specialises a template at file scope (Q_DECLARE_METATYPE, template <>) must
  # stay in the global namespace: it is compiled alone. (Read when CMake runs: after adding
  # such a line to a file, run CMake again.)
  set(batched "")
  foreach(src IN LISTS sources)
    get_filename_component(path ${src} ABSOLUTE)
    file(STRINGS ${path} specialisations REGEX "^[ \t]*(Q_DECLARE_METATYPE|template[ \t]*<>)")
    if(specialisations)
      target_sources(${target} PRIVATE ${path})
    else()
      list(APPEND batched ${path})
    endif()
  endforeach()
  set(sources ${batched})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  list(LENGTH sources count)
  set(index 0)
  set(batch 0)
  while(index LESS count)
    set(members "")
    set(n 0)
    while(index LESS count AND n LESS QUARNEL_UNITY_BATCH_SIZE)
      list(GET sources ${index} src)
      get_filename_component(src ${src} ABSOLUTE)
      list(APPEND members ${src})
      math(EXPR index "${index} + 1")
      math(EXPR n "${n} + 1")
    endwhile()
    set(out ${dir}/${target}_${batch}.cpp)
    string(REPLACE ";" "|" arg "${members}")
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSOURCES=${arg} -P ${QUARNEL_UNITY_SCRIPT}
      DEPENDS ${members} ${QUARNEL_UNITY_SCRIPT}
      COMMENT "Joining test files into ${target}_${batch}.cpp"
      VERBATIM)
    target_sources(${target} PRIVATE ${out})
    set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${members})
    math(EXPR batch "${batch} + 1")
  endwhile()
endfunction()

# quarnel_test_costs(<test> <seconds> ...)
# Gives the named CTest tests (those that exist) a cost: CTest starts the costlier ones first.
function(quarnel_test_costs)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name cost)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
  endwhile()
endfunction()

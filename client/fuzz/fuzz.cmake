# The fuzz targets (client/fuzz/<name>_fuzz.cpp, one line each in targets.txt),
# host builds only. Each links the top floor's library, so a function that
# moves to another file or folder still links, and no list of sources has to
# follow it.
#
# TAMSEL_FUZZ (the fuzz preset, clang; scripts/fuzz.sh): libFuzzer programs.
# Otherwise (the native preset): each target's own program with
# corpus_main.cpp as its main(), run once by ctest over its seed corpus and,
# for the JSON readers, the generated seeds, under the build's sanitizers.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/targets.txt)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets.txt tamsel_fuzz_lines)
set(tamsel_fuzz_targets "")
set(tamsel_fuzz_json "")
foreach(line IN LISTS tamsel_fuzz_lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  if(line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(NOT line MATCHES "^[ \t]*([a-z0-9_]+)[ \t]+([0-9]+)[ \t]*(json)?[ \t]*$")
    message(FATAL_ERROR "client/fuzz/targets.txt: not a \"name longest-input [json]\" line: ${line}")
  endif()
  list(APPEND tamsel_fuzz_targets ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_3)
    list(APPEND tamsel_fuzz_json ${CMAKE_MATCH_1})
  endif()
endforeach()

file(GLOB tamsel_fuzz_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(file IN LISTS tamsel_fuzz_files)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  if(NOT name IN_LIST tamsel_fuzz_targets)
    message(FATAL_ERROR "client/fuzz/${name}_fuzz.cpp has no line in client/fuzz/targets.txt")
  endif()
endforeach()

set(tamsel_fuzz_json_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz/json-seeds)
if(NOT TAMSEL_FUZZ)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT ${tamsel_fuzz_json_seeds}/.done
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/json_seeds.py ${tamsel_fuzz_json_seeds}
    COMMAND ${CMAKE_COMMAND} -E touch ${tamsel_fuzz_json_seeds}/.done
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/json_seeds.py
    COMMENT "Writing the fuzz targets' generated JSON seeds"
    VERBATIM)
  add_custom_target(tamsel_fuzz_json_seeds ALL DEPENDS ${tamsel_fuzz_json_seeds}/.done)
endif()

if(NOT TAMSEL_FUZZ)
  # main() for every target's test program, compiled once.
  add_library(tamsel_fuzz_corpus_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/corpus_main.cpp)
  target_link_libraries(tamsel_fuzz_corpus_main PRIVATE tamsel_options)
endif()

foreach(name IN LISTS tamsel_fuzz_targets)
  set(file ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "client/fuzz/targets.txt names ${name}, but client/fuzz/${name}_fuzz.cpp is not there")
  endif()
  set(exe ${name}_fuzz)
  if(TAMSEL_FUZZ)
    add_executable(${exe} ${file})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  else()
    add_executable(${exe} ${file} $<TARGET_OBJECTS:tamsel_fuzz_corpus_main>)
    set(seeds "")
    if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
      list(APPEND seeds ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
    endif()
    if(name IN_LIST tamsel_fuzz_json)
      list(APPEND seeds ${tamsel_fuzz_json_seeds})
      add_dependencies(${exe} tamsel_fuzz_json_seeds)
    endif()
    add_test(NAME fuzz_${name} COMMAND ${exe} ${seeds})
  endif()
  target_link_libraries(${exe} PRIVATE tamsel_app)
endforeach()

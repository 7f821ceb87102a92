# tamsel_embed(<target> <symbol> <file>...)
#
# Compiles files into the program as a table of (relative name, bytes), so the
# pages and the injected script that production serves are the very bytes the
# tests load. Names are relative to the first file's folder given by BASE_DIR.
#
#   tamsel_embed(tamsel_app embeddedUiFiles BASE_DIR ${ui_out} FILES a b c)
#
# generates a source defining
#   const tamsel::EmbeddedFile* <symbol>(std::size_t& count);
function(tamsel_embed target symbol)
  cmake_parse_arguments(E "" "BASE_DIR" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} -DBASE_DIR=${E_BASE_DIR}
            "-DFILES=${E_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    DEPENDS ${E_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedGenerate.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Embeds whole folders into the program: the built web interface (ui/dist) and assets/.
# A build-time script writes one assembler file that pulls every file in with .incbin (so large
# files cost no compile time) and an index of path, size and bytes; core/assets finds a file by
# its path. The generated files are rewritten only when the list or a file's content changes.

set(PENDREL_EMBED_DIR "${CMAKE_BINARY_DIR}/embedded")
set(PENDREL_EMBED_S "${PENDREL_EMBED_DIR}/embedded_files.S")
set(PENDREL_EMBED_CPP "${PENDREL_EMBED_DIR}/embedded_index.cpp")

function(pendrel_embed_target target_name)
  # each ARGN: PREFIX=FOLDER
  set(_roots ${ARGN})
  string(REPLACE ";" "|" _roots_arg "${_roots}")
  add_custom_target(${target_name} ALL
    COMMAND ${CMAKE_COMMAND}
      "-DROOTS=${_roots_arg}"
      "-DOUT_S=${PENDREL_EMBED_S}"
      "-DOUT_CPP=${PENDREL_EMBED_CPP}"
      -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    BYPRODUCTS "${PENDREL_EMBED_S}" "${PENDREL_EMBED_CPP}"
    COMMENT "Embedding interface and assets"
    VERBATIM)
endfunction()

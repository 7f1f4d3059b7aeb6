# Files compiled into a program as byte arrays.
set(ZYRN_EMBED_BYTES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)

# zyrn_embed_files(<target> PREFIX <include prefix> FILES <file>...)
# At build time writes the bytes of each file (an absolute path) into
# <PREFIX>/<file name>.inc, a comma-separated list of integer literals for an
# array initialiser, under a folder added to <target>'s include path. A change
# of a file regenerates its list.
function(zyrn_embed_files target)
  cmake_parse_arguments(ARG "" "PREFIX" "FILES" ${ARGN})
  set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(outputs)
  foreach(input ${ARG_FILES})
    get_filename_component(file_name ${input} NAME)
    set(output ${include_dir}/${ARG_PREFIX}/${file_name}.inc)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -P ${ZYRN_EMBED_BYTES_SCRIPT}
      DEPENDS ${input} ${ZYRN_EMBED_BYTES_SCRIPT}
      COMMENT "Embedding ${file_name}"
      VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  target_sources(${target} PRIVATE ${outputs})
  target_include_directories(${target} PRIVATE ${include_dir})
endfunction()

# Compiling sources in batches: sources that parse the same heavy headers
# and instantiate the same templates do that work once per batch.

set(ZYRN_BATCH_SIZE 8)

# zyrn_batch_sources(<target>)
# Compiles <target>'s C++ sources in batches of ZYRN_BATCH_SIZE, each batch
# one unit that includes its sources. A file-local name must therefore be
# unique within the target (a namespace named after the file where it is
# not). Sources with compile settings of their own (options, definitions,
# flags, include folders, no precompiled header) and those marked
# SKIP_UNITY_BUILD_INCLUSION are compiled alone, as are sources generated at
# build time. The batches are formed once every directory has added its
# sources.
function(zyrn_batch_sources target)
  # A deferred call's arguments are expanded when it runs: pass the name now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL zyrn_write_batches [[${target}]])")
endfunction()

# A batch includes its sources by paths relative to its own folder, so a
# clone whose build folder sits at the same place below its source tree
# writes the same batch texts and the same line markers: ccache can then
# serve it the objects another clone built. A batch file is rewritten only
# when its text changes, so a new configure rebuilds nothing by itself.
function(zyrn_write_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/batches)
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    set(path)
    if(source MATCHES "\\.cpp$" AND NOT source MATCHES "\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    endif()
    if(path AND EXISTS ${path})
      if(path IN_LIST batched)
        continue()
      endif()
      foreach(own_setting SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS COMPILE_OPTIONS
              COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES GENERATED)
        get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${own_setting})
        if(value)
          set(path)
          break()
        endif()
      endforeach()
    else()
      set(path)
    endif()
    if(path)
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()

  list(LENGTH batched count)
  set(index 0)
  set(start 0)
  while(start LESS count)
    set(text "// Generated: sources of ${target} compiled as one unit.\n")
    math(EXPR stop "${start} + ${ZYRN_BATCH_SIZE}")
    if(stop GREATER count)
      set(stop ${count})
    endif()
    while(start LESS stop)
      list(GET batched ${start} path)
      file(RELATIVE_PATH relative ${batch_dir} ${path})
      string(APPEND text "#include \"${relative}\"\n")
      math(EXPR start "${start} + 1")
    endwhile()
    set(batch_file ${batch_dir}/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${text}" @ONLY)
    list(APPEND kept ${batch_file})
    math(EXPR index "${index} + 1")
  endwhile()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

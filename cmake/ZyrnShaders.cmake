# GLSL shaders carried in the build as SPIR-V word arrays.
find_program(ZYRN_GLSLANG glslangValidator REQUIRED)
find_program(ZYRN_SPIRV_VAL spirv-val)

# zyrn_add_shaders(<target> PREFIX <include prefix> SOURCES <file>...)
# Compiles each GLSL file for Vulkan 1.3 (SPIR-V 1.6) at build time into a
# header <PREFIX>/<file name with '.' as '_'>.h that declares the words as a
# constant uint32_t array of that name (include <cstdint> first), and into a
# .spv module beside it. Files a shader includes are tracked through a
# depfile. <target> is an interface library: linking it adds
# the include directory and builds the headers first.
function(zyrn_add_shaders target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES" ${ARGN})
  set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/include)
  set(out_dir ${include_dir}/${ARG_PREFIX})
  set(headers)
  set(modules)
  foreach(source ${ARG_SOURCES})
    get_filename_component(file_name ${source} NAME)
    string(REPLACE "." "_" name ${file_name})
    set(input ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    set(header ${out_dir}/${name}.h)
    set(module ${out_dir}/${name}.spv)
    set(depfile ${out_dir}/${name}.d)
    add_custom_command(
      OUTPUT ${header} ${module}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${ZYRN_GLSLANG} -V --target-env vulkan1.3 --quiet --depfile ${depfile}
              -o ${module} ${input}
      COMMAND ${ZYRN_GLSLANG} -V --target-env vulkan1.3 --quiet --vn ${name} -o ${header} ${input}
      DEPENDS ${input}
      DEPFILE ${depfile}
      COMMENT "Compiling shader ${file_name}"
      VERBATIM)
    list(APPEND headers ${header})
    list(APPEND modules ${module})
  endforeach()
  add_custom_target(${target}_compile DEPENDS ${headers} ${modules})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${include_dir})
  add_dependencies(${target} ${target}_compile)
  set_target_properties(${target} PROPERTIES ZYRN_SPIRV_MODULES "${modules}")
endfunction()

# zyrn_add_shader_validation(<target> LABEL <label> [SCALAR_BLOCK_LAYOUT])
# One CTest test per module of a zyrn_add_shaders target: spirv-val must
# accept it for Vulkan 1.3 (with scalar block layout, for modules whose
# device enables that feature).
function(zyrn_add_shader_validation target)
  cmake_parse_arguments(ARG "SCALAR_BLOCK_LAYOUT" "LABEL" "" ${ARGN})
  set(options --target-env vulkan1.3)
  if(ARG_SCALAR_BLOCK_LAYOUT)
    list(APPEND options --scalar-block-layout)
  endif()
  if(NOT ZYRN_SPIRV_VAL)
    message(WARNING "spirv-val not found: the modules of ${target} are not validated")
    return()
  endif()
  get_target_property(modules ${target} ZYRN_SPIRV_MODULES)
  foreach(module ${modules})
    get_filename_component(name ${module} NAME_WE)
    add_test(NAME spirv_val_${target}_${name}
      COMMAND ${ZYRN_SPIRV_VAL} ${options} ${module})
    set_tests_properties(spirv_val_${target}_${name} PROPERTIES LABELS ${ARG_LABEL})
  endforeach()
endfunction()

# GLSL shaders carried in the build as SPIR-V word arrays.
find_program(ZYRN_GLSLANG glslangValidator REQUIRED)
find_program(ZYRN_SPIRV_VAL spirv-val)

# zyrn_add_shaders(<target> PREFIX <include prefix> SOURCES <file>...
#                  [DEPENDS <included file>...])
# Compiles each GLSL file for Vulkan 1.3 (SPIR-V 1.6) at build time into a
# header <PREFIX>/<file name with '.' as '_'>.h that declares the words as a
# constant uint32_t array of that name (include <cstdint> first), and into a
# .spv module beside it. Every source is rebuilt when one of the DEPENDS
# files (shared code it #includes) changes. <target> is an interface
# library: linking it adds the include directory and builds the headers first.
function(zyrn_add_shaders target)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPENDS" ${ARGN})
  list(TRANSFORM ARG_DEPENDS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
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
    add_custom_command(
      OUTPUT ${header} ${module}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${ZYRN_GLSLANG} -V --target-env vulkan1.3 --quiet -o ${module} ${input}
      COMMAND ${ZYRN_GLSLANG} -V --target-env vulkan1.3 --quiet --vn ${name} -o ${header} ${input}
      DEPENDS ${input} ${ARG_DEPENDS}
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

# zyrn_add_shader_validation(<target> LABEL <label>)
# One CTest test per module of a zyrn_add_shaders target: spirv-val must
# accept it for Vulkan 1.3.
function(zyrn_add_shader_validation target)
  cmake_parse_arguments(ARG "" "LABEL" "" ${ARGN})
  if(NOT ZYRN_SPIRV_VAL)
    message(WARNING "spirv-val not found: the modules of ${target} are not validated")
    return()
  endif()
  get_target_property(modules ${target} ZYRN_SPIRV_MODULES)
  foreach(module ${modules})
    get_filename_component(name ${module} NAME_WE)
    add_test(NAME spirv_val_${target}_${name}
      COMMAND ${ZYRN_SPIRV_VAL} --target-env vulkan1.3 ${module})
    set_tests_properties(spirv_val_${target}_${name} PROPERTIES LABELS ${ARG_LABEL})
  endforeach()
endfunction()

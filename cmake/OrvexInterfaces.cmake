# orvex_add_interface(TARGET FILE.ovi... [INCLUDE_DIRS DIR...]): generates the C++
# of each interface definition with orvex-ifgen at build time (again whenever the
# file, a file it imports or the generator changes) and compiles it into TARGET,
# whose sources then include "FILE.ovi.h". The target links orvex::platform itself.
#
# An import is found beside the importing file, else in INCLUDE_DIRS, in order.
# The generated code of an imported file is not repeated in the importer's: list
# the imported file in the same call, or in one for a target that TARGET links.
#
# Used by the build of orvex and, installed with the package config, by every
# project's find_package(orvex); both define the orvex::ifgen program it runs.

# The depfile's paths are made the build's own (CMP0116), whatever the policies of
# the project that includes this file: include() gives it its own policy scope,
# and the function keeps the policies it was defined with.
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 NEW)
endif()

function(orvex_add_interface target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "INCLUDE_DIRS")
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/orvex-interfaces/${target})
  set(include_args)
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    get_filename_component(dir ${dir} ABSOLUTE)
    list(APPEND include_args -I ${dir})
  endforeach()
  foreach(definition IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(source ${definition} ABSOLUTE)
    get_filename_component(stem ${definition} NAME_WE)
    # The depfile lists every file read, the imports included.
    add_custom_command(
      OUTPUT ${out_dir}/${stem}.ovi.h ${out_dir}/${stem}.ovi.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND orvex::ifgen ${include_args} --depfile ${out_dir}/${stem}.ovi.d -o ${out_dir}
              ${source}
      DEPENDS ${source} $<TARGET_FILE:orvex::ifgen>
      DEPFILE ${out_dir}/${stem}.ovi.d
      COMMENT "Generating C++ from ${definition}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${stem}.ovi.h ${out_dir}/${stem}.ovi.cpp)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out_dir}>)
endfunction()

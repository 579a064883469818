# orvex_add_interface(TARGET FILE.ovi...): generates the C++ of each interface
# definition with orvex-ifgen at build time (again whenever the file or the
# generator changes) and compiles it into TARGET, whose sources then include
# "FILE.ovi.h". The target links orvex::platform itself.
#
# Used by the build of orvex and, installed with the package config, by every
# project's find_package(orvex); both define the orvex::ifgen program it runs.
function(orvex_add_interface target)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/orvex-interfaces/${target})
  foreach(definition IN LISTS ARGN)
    get_filename_component(source ${definition} ABSOLUTE)
    get_filename_component(stem ${definition} NAME_WE)
    add_custom_command(
      OUTPUT ${out_dir}/${stem}.ovi.h ${out_dir}/${stem}.ovi.cpp
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND orvex::ifgen -o ${out_dir} ${source}
      DEPENDS ${source} $<TARGET_FILE:orvex::ifgen>
      COMMENT "Generating C++ from ${definition}"
      VERBATIM)
    target_sources(${target} PRIVATE ${out_dir}/${stem}.ovi.h ${out_dir}/${stem}.ovi.cpp)
  endforeach()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${out_dir}>)
endfunction()

# Install rules: the programs, the static platform library with its headers, the
# CMake package config, the pkg-config file, man pages, shell completion, systemd
# units, the servicemanager's name policy, the guide for service authors, and the
# copyright and changelog files.
#
# The targets are defined in their own directories and installed from here, so the
# whole installed layout is in one file; a target that does not exist (yet) is
# skipped. The .pc file finds its prefix relative to itself (${pcfiledir}) and the
# service unit is written at install time with the prefix of that install, so
# `cmake --install build --prefix DIR`, `make install` and the package each get
# paths that are right for them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvex)
set(ORVEX_UNIT_DIR lib/systemd/system)

foreach(program orvex demo-services orvex-ifgen)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(TARGET servicemanager)
  install(TARGETS servicemanager RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()

# The library: exported as orvex::platform, the same name the build tree uses.
set_target_properties(orvex_platform PROPERTIES EXPORT_NAME platform)
install(TARGETS orvex_platform EXPORT orvexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# A stripping install (the package; cmake --install --strip) strips the programs;
# CMake leaves static libraries alone, since a full strip would remove the symbols
# they are linked by. Their debug information goes too.
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:orvex_platform>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
  ")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(EXPORT orvexTargets NAMESPACE orvex:: FILE orvexTargets.cmake
  DESTINATION ${ORVEX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvexConfig.cmake
  INSTALL_DESTINATION ${ORVEX_CMAKE_DIR})
# 0.x releases may change the API between minor versions.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvexConfig.cmake ${PROJECT_BINARY_DIR}/orvexConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/OrvexInterfaces.cmake
  DESTINATION ${ORVEX_CMAKE_DIR})

# pkg-config: the prefix is the .pc file's own directory, that many levels up.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH orvex_pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" orvex_pc_up "${orvex_pc_up}")
  set(ORVEX_PC_PREFIX "\${pcfiledir}/${orvex_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/orvex-platform.pc.in
  ${PROJECT_BINARY_DIR}/orvex-platform.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvex-platform.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Man pages and the changelog are installed compressed, as Debian has them; gzip -n
# leaves out the name and time, so the same sources give the same files.
find_program(ORVEX_GZIP gzip REQUIRED)
set(orvex_compressed_dir ${PROJECT_BINARY_DIR}/compressed)
set(orvex_compressed "")
# The pages name the version as @PROJECT_VERSION@: the project's version, given
# once (project()), is filled in here, in build/man (where the man page test reads
# them).
set(ORVEX_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(page orvex.1 demo-services.1 orvex-ifgen.1 servicemanager.8 orvex-services.7)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${ORVEX_MAN_DIR}/${page} @ONLY)
endforeach()
foreach(source ${ORVEX_MAN_DIR}/orvex.1 ${ORVEX_MAN_DIR}/demo-services.1
    ${ORVEX_MAN_DIR}/orvex-ifgen.1 ${ORVEX_MAN_DIR}/servicemanager.8
    ${ORVEX_MAN_DIR}/orvex-services.7 ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${orvex_compressed_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${orvex_compressed_dir}
    COMMAND sh -c "\"$0\" -9nc \"$1\" >\"$2\"" ${ORVEX_GZIP} ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND orvex_compressed ${output})
endforeach()
add_custom_target(orvex_compressed_docs ALL DEPENDS ${orvex_compressed})

install(FILES ${orvex_compressed_dir}/orvex.1.gz ${orvex_compressed_dir}/demo-services.1.gz
  ${orvex_compressed_dir}/orvex-ifgen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${orvex_compressed_dir}/servicemanager.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${orvex_compressed_dir}/orvex-services.7.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man7)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${orvex_compressed_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Completion, where each shell looks without being told: bash-completion loads
# completions/orvex on first use; fish reads vendor_completions.d under each of
# $XDG_DATA_DIRS; zsh's fpath holds share/zsh/site-functions under its own prefix
# (/usr/local for Debian's zsh) and, on Debian, /usr/share/zsh/vendor-completions
# for packages, so the directory depends on the prefix of the install.
install(FILES ${PROJECT_SOURCE_DIR}/completion/orvex
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/completion/orvex.fish
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(orvex_zsh_dir vendor-completions)
  else()
    set(orvex_zsh_dir site-functions)
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/completion/_orvex\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zsh/\${orvex_zsh_dir}\")
")

# The unit's ExecStart needs the absolute sbin path of this very install, known
# only when the install runs (a package installs under its own prefix).
install(FILES ${PROJECT_SOURCE_DIR}/systemd/servicemanager.socket DESTINATION ${ORVEX_UNIT_DIR})
install(CODE "
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_SBINDIR}\")
    set(ORVEX_SBIN_DIR \"${CMAKE_INSTALL_SBINDIR}\")
  else()
    set(ORVEX_SBIN_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  endif()
  # One staging file per destination, so installs to different places never meet.
  string(MD5 orvex_staging \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(orvex_staging \"${PROJECT_BINARY_DIR}/install-staging/\${orvex_staging}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/systemd/servicemanager.service.in\"
    \"\${orvex_staging}/servicemanager.service\" @ONLY)
  file(INSTALL \"\${orvex_staging}/servicemanager.service\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${ORVEX_UNIT_DIR}\")
")

# The servicemanager's name policy is read from /etc/orvex/servicemanager.policy
# whatever the prefix. An install into /usr (the package, where it is a conffile)
# puts the default there; any other prefix leaves /etc alone (the daemon then
# applies its built-in copy of the same text) and installs the file with the docs,
# for an administrator to start a policy from.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(orvex_policy_dir /etc/orvex)
  else()
    set(orvex_policy_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  endif()
  file(INSTALL \"${PROJECT_SOURCE_DIR}/config/servicemanager.policy\"
    DESTINATION \"\${orvex_policy_dir}\")
")

# Everything the rules above take from the build, and nothing else: `make install`
# and `make package` build this target, not the tests.
set(orvex_installed_targets orvex_platform orvex_compressed_docs)
foreach(program orvex servicemanager demo-services orvex-ifgen)
  if(TARGET ${program})
    list(APPEND orvex_installed_targets ${program})
  endif()
endforeach()
add_custom_target(orvex_installed)
add_dependencies(orvex_installed ${orvex_installed_targets})

install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-service.md
  ${PROJECT_SOURCE_DIR}/docs/interface-definitions.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/examples/hello-service
  ${PROJECT_SOURCE_DIR}/docs/examples/counter
  ${PROJECT_SOURCE_DIR}/docs/examples/key-value
  ${PROJECT_SOURCE_DIR}/docs/examples/frames
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Installed only into /usr (the package, or an install that stands in for it):
# lintian's overrides, each with the reason the tag is deliberate.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/lintian/overrides\"
      RENAME orvex)
  endif()
")

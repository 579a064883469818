# The Debian package (`make package` -> build/orvex_VERSION_ARCH.deb), made by CPack
# from the install rules of cmake/install.cmake under the prefix /usr.
#
# lintian reports no error and no warning on it (tests/install/check_deb_package.sh
# runs it when it is installed). Two tags are deliberate and overridden in
# cmake/debian/lintian-overrides (installed as /usr/share/lintian/overrides/orvex),
# each with its full reason beside it:
# - statically-linked-binary [usr/bin/orvex] (an error): orvex is linked
#   statically so that it starts as fast as /bin/true (docs/performance.md).
# - pkg-config-unavailable-for-cross-compilation (a warning): the library and its
#   .pc are in /usr/lib, not the multiarch directory, because the install rules
#   take the library directory from the build tree configured for /usr/local.
# Left as lintian's informational notes (I:, not warnings): hardening-no-bindnow
# and hardening-no-fortify-functions (the build uses the project's own flags, not
# dpkg-buildflags), binary-has-unneeded-section and
# static-library-has-unneeded-sections (.comment, which CMake's strip keeps), and
# package-supports-alternative-init-but-no-init.d-script (systemd units only).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "orvex developers")
set(CPACK_PACKAGE_CONTACT "orvex developers <orvex-dev@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "service manager, service library and command-line client of the orvex platform")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "orvex lists the services registered with the platform's service manager,
checks whether one is registered and sends a call with typed arguments.
.
The package also holds the servicemanager daemon with its systemd socket and
service units, the static platform library with its headers, CMake and
pkg-config files for building services, sample services, manual pages and
bash, zsh and fish completion.")
# Library dependencies (libc6, libstdc++6, libgcc-s1) from dpkg-shlibdeps.
find_program(ORVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ORVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0)")
endif()
# bash-completion loads the completion in every new interactive shell.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "systemd")
# Programs without debug information (it is not shipped; a RelWithDebInfo build
# tree keeps it); see also the static library's rule in install.cmake.
set(CPACK_STRIP_FILES ON)
# The maintainer scripts: systemd's view of the units after install and removal,
# the units stopped before removal, and nothing left after a purge. conffiles
# names the name policy in /etc, so dpkg keeps an administrator's changes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

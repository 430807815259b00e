# Installation of the manual page, the systemd unit and the example
# environment file, the Debian package (cpack -G DEB), and their tests.
# Included at the end of the top-level CMakeLists.txt, which installs the
# binary itself.

include(GNUInstallDirs)

set(VANDREL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# Manual page, compressed as Debian ships them (-n: no name or time stamp,
# so the same page gives the same bytes).
set(VANDREL_MAN_PAGE ${PROJECT_BINARY_DIR}/vandrel.1.gz)
add_custom_command(OUTPUT ${VANDREL_MAN_PAGE}
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${VANDREL_PACKAGING_DIR}/vandrel.1 ${VANDREL_MAN_PAGE}
  DEPENDS ${VANDREL_PACKAGING_DIR}/vandrel.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(vandrel_man ALL DEPENDS ${VANDREL_MAN_PAGE})
install(FILES ${VANDREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The example environment file holds the token once filled in: owner only.
install(FILES ${VANDREL_PACKAGING_DIR}/vandrel.env.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  RENAME vandrel.env
  PERMISSIONS OWNER_READ OWNER_WRITE)

# The systemd unit goes where systemd looks for units of installed
# software: <prefix>/lib/systemd/system, that is /usr/lib/systemd/system for
# the package (the same directory as /lib/systemd/system on a merged /usr)
# and /usr/local/lib/systemd/system for a local install. Installing it
# neither enables nor starts it.
#
# Its paths name the installed binary and environment file, so it is written
# at install time, from the prefix in force then: cpack installs with prefix
# /usr into a staging DESTDIR, while a build dir is configured with
# /usr/local or whatever --prefix says.
install(CODE "
  set(vandrel_unit_template \"${VANDREL_PACKAGING_DIR}/vandrel.service.in\")
  set(vandrel_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(vandrel_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
")
install(CODE [[
  set(vandrel_prefix "${CMAKE_INSTALL_PREFIX}")
  if(IS_ABSOLUTE "${vandrel_bindir}")
    set(VANDREL_BINARY "${vandrel_bindir}/vandrel")
  else()
    set(VANDREL_BINARY "${vandrel_prefix}/${vandrel_bindir}/vandrel")
  endif()
  # As GNUInstallDirs has it: /usr and / keep their configuration in /etc.
  if(IS_ABSOLUTE "${vandrel_sysconfdir}")
    set(vandrel_etc "${vandrel_sysconfdir}")
  elseif(vandrel_prefix STREQUAL "/usr" OR vandrel_prefix STREQUAL "/")
    set(vandrel_etc "/etc")
  else()
    set(vandrel_etc "${vandrel_prefix}/${vandrel_sysconfdir}")
  endif()
  set(VANDREL_ENV_FILE "${vandrel_etc}/vandrel/vandrel.env")
  string(REGEX REPLACE "/+" "/" VANDREL_BINARY "${VANDREL_BINARY}")
  string(REGEX REPLACE "/+" "/" VANDREL_ENV_FILE "${VANDREL_ENV_FILE}")

  set(vandrel_unit "$ENV{DESTDIR}${vandrel_prefix}/lib/systemd/system/vandrel.service")
  message(STATUS "Installing: ${vandrel_unit}")
  file(READ "${vandrel_unit_template}" vandrel_text)
  string(CONFIGURE "${vandrel_text}" vandrel_text @ONLY)
  get_filename_component(vandrel_unit_dir "${vandrel_unit}" DIRECTORY)
  file(MAKE_DIRECTORY "${vandrel_unit_dir}")
  file(WRITE "${vandrel_unit}" "${vandrel_text}")
  file(CHMOD "${vandrel_unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${vandrel_unit}")
]])

# Debian package: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vandrel)
set(CPACK_PACKAGE_VENDOR "vandrel developers")
set(CPACK_PACKAGE_CONTACT "vandrel developers <vandrel@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "vandrel downloads property-listing search pages at a fixed interval,\n"
  "extracts the flats they show and announces every flat it has not\n"
  "announced before in a Telegram chat through the Bot API. The announced\n"
  "flats are kept in a small JSON state file between cycles.\n"
  "\n"
  "The package ships a sandboxed systemd unit, vandrel.service, which is\n"
  "not enabled: fill in /etc/vandrel/vandrel.env (see the example in\n"
  "/usr/share/doc/vandrel/examples) and enable it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: derived from the libraries the binary links (dpkg-shlibdeps),
# and libsystemd, which it loads when a service manager listens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HTTPS needs trusted roots to verify the listing site and the Bot API.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(VANDREL_TESTS)
  set(vandrel_pkg_tests ${PROJECT_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging_man
    COMMAND bash ${vandrel_pkg_tests}/man_check.sh $<TARGET_FILE:vandrel> ${VANDREL_PACKAGING_DIR}/vandrel.1)
  add_test(NAME packaging_install
    COMMAND bash ${vandrel_pkg_tests}/install_check.sh ${PROJECT_BINARY_DIR} ${VANDREL_PACKAGING_DIR})
  add_test(NAME packaging_unit
    COMMAND bash ${vandrel_pkg_tests}/unit_check.sh ${PROJECT_BINARY_DIR})
  # 77: the tool that a check needs is not installed here.
  set_tests_properties(packaging_man packaging_install packaging_unit PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 120)
  # Both run cmake --install on this build dir, which rewrites its manifest.
  set_tests_properties(packaging_install packaging_unit PROPERTIES
    RESOURCE_LOCK vandrel_install_manifest)
endif()

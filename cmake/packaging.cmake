# Installation of the manual page, and the packaging checks. Included at the
# end of the top-level CMakeLists.txt, which installs the binary itself.
#
# The Debian package (debian/, built with dpkg-buildpackage) installs these
# two files through `cmake --install` and adds, from debian/ and packaging/,
# the systemd unit, its settings check and the environment file.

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

if(VANDREL_TESTS)
  set(vandrel_pkg_tests ${PROJECT_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging_man
    COMMAND bash ${vandrel_pkg_tests}/man_check.sh $<TARGET_FILE:vandrel> ${VANDREL_PACKAGING_DIR}/vandrel.1)
  add_test(NAME packaging_install
    COMMAND bash ${vandrel_pkg_tests}/install_check.sh ${PROJECT_BINARY_DIR} ${VANDREL_PACKAGING_DIR})
  add_test(NAME packaging_unit
    COMMAND bash ${vandrel_pkg_tests}/unit_check.sh $<TARGET_FILE:vandrel> ${PROJECT_SOURCE_DIR})
  add_test(NAME packaging_maintainer_scripts
    COMMAND bash ${vandrel_pkg_tests}/maintainer_scripts_check.sh ${PROJECT_SOURCE_DIR})
  # 77: the tool that a check needs is not installed here.
  set_tests_properties(packaging_man packaging_install packaging_unit packaging_maintainer_scripts PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 120)
endif()

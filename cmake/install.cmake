# Install rules for the program and its manual page, and the Debian package CPack makes of them.
# Packages come from a plain Release build: a sanitized or fuzzing build would drag its runtime in.
include(GNUInstallDirs)

install(TARGETS mixer-settings mixer-controller-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed with gzip -9n (no name or time stamp, so two builds
# give the same bytes); man reads them either way.
find_program(MIXER_GZIP gzip REQUIRED)
foreach(mixer_program mixer-settings mixer-controller-sim)
  set(mixer_man_source ${CMAKE_CURRENT_SOURCE_DIR}/docs/${mixer_program}.1)
  set(mixer_man_page ${CMAKE_CURRENT_BINARY_DIR}/doc/${mixer_program}.1.gz)
  add_custom_command(
    OUTPUT ${mixer_man_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
    COMMAND ${CMAKE_COMMAND} -E copy ${mixer_man_source} ${CMAKE_CURRENT_BINARY_DIR}/doc/
    COMMAND ${MIXER_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/doc/${mixer_program}.1
    DEPENDS ${mixer_man_source}
    COMMENT "Compressing the manual page of ${mixer_program}"
    VERBATIM)
  add_custom_target(${mixer_program}-man DEPENDS ${mixer_man_page})
  # Building a program alone (as `make release` does) must leave everything install needs.
  add_dependencies(${mixer_program} ${mixer_program}-man)
  install(FILES ${mixer_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# Bash completion where bash-completion looks a command up: one file a program, by its name. Both
# programs' completions live in one source, so each name carries both.
foreach(mixer_program mixer-settings mixer-controller-sim)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/mixer-settings.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
          RENAME ${mixer_program})
endforeach()

# Debian's documentation of the package: the licence in the machine-readable copyright format,
# and the changelog (its top entry is where the version comes from), compressed as gzip -9n.
set(mixer_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/mixer-settings)
set(mixer_changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${mixer_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
          ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
  COMMAND ${MIXER_GZIP} -9nf ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog"
  VERBATIM)
add_custom_target(mixer-settings-changelog DEPENDS ${mixer_changelog})
add_dependencies(mixer-settings mixer-settings-changelog)
install(FILES ${mixer_changelog} DESTINATION ${mixer_doc_dir})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION ${mixer_doc_dir})

set(CPACK_PACKAGE_NAME mixer-settings)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "mixer-settings maintainers <maintainers@users.noreply.c-seed-16827c12.example>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen terminal form for the settings of a mixer")
# Debian keeps the lines of a long description under 80 columns, the leading blank included.
set(CPACK_PACKAGE_DESCRIPTION
    "mixer-settings shows the settings of a mixer with six hoppers as one
form of 80 by 25 character cells: auto closing, measure time, load
timeout, and for each hopper the stage 2 and stage 3 thresholds and
impulses and a disabled flag. The values are edited with the keyboard
and the mouse in any terminal, locally or over SSH; the form is left
with Quit, Apply or Set factory defaults. mixer-controller-sim answers
as the mixer's controller does on Modbus TCP, a pseudo-terminal or a
serial port, for trying the link without a controller.")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MIXER_PACKAGE_RELEASE})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps reading the binary, so it names what the build really used.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# cpack reads this file when it runs: a tree that is not a plain Release build stops there,
# before a package with the wrong runtime in its dependencies is written.
get_property(mixer_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(mixer_multi_config OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR MIXER_SANITIZE OR MIXER_FUZZ)
  set(mixer_package_refusal
      "Debian packages are made from a Release build without sanitizers (make package); this tree is '${CMAKE_BUILD_TYPE}', MIXER_SANITIZE=${MIXER_SANITIZE}, MIXER_FUZZ=${MIXER_FUZZ}")
  set(mixer_package_guard "message(FATAL_ERROR \"${mixer_package_refusal}\")\n")
else()
  set(mixer_package_guard "")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/mixer_package_guard.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
     "# Written by the build: whether this tree may be packaged.\n${mixer_package_guard}")

include(CPack)

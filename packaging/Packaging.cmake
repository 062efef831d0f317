# SPDX-License-Identifier: GPL-3.0-or-later
# Manual pages, documentation and the two Debian packages. Included at the end of the top-level
# CMakeLists.txt, after the install rules of both programs (packaging/desktop/Desktop.cmake and
# packaging/systemd/Server.cmake).
#
#   sorvane   the desktop monitor: binary, menu entry, icons, sorvane(1), its documentation
#   sorvaned  the traffic server: binary, systemd unit, sorvaned(8), its documentation
#
# `cmake --install` installs both; `cpack -G DEB` makes one package of each (scripts/package.sh).
include(GNUInstallDirs)

set(SORVANE_PACKAGE_MAINTAINER "Sorvane maintainers <maintainers@sorvane.example>"
    CACHE STRING "Maintainer field of the Debian packages and their changelog entries")
set(SORVANE_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages (VERSION-RELEASE)")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out}/sorvane ${packaging_out}/sorvaned)

# --- Manual pages: scdoc sources, installed compressed (man reads them so) ---
find_program(SCDOC scdoc)
if(NOT SCDOC)
    message(FATAL_ERROR "scdoc builds the manual pages: install it with scripts/install-deps.sh build "
                        "(Debian package scdoc)")
endif()
set(manpages)
foreach(page sorvane.1 sorvaned.8)
    set(source ${packaging_dir}/man/${page}.scd)
    set(output ${packaging_out}/${page}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND sh -c "set -e; '${SCDOC}' < '${source}' > '${packaging_out}/${page}'; gzip -9nf '${packaging_out}/${page}'"
        DEPENDS ${source}
        COMMENT "Manual page ${page}"
        VERBATIM)
    list(APPEND manpages ${output})
endforeach()
add_custom_target(sorvane_manpages ALL DEPENDS ${manpages})
install(FILES ${packaging_out}/sorvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sorvane)
install(FILES ${packaging_out}/sorvaned.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT sorvaned)

# --- Documentation and copyright, in share/doc/<package> ---
set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/desktop.md
        DESTINATION ${docdir}/sorvane COMPONENT sorvane)
install(FILES ${PROJECT_SOURCE_DIR}/docs/sorvaned.md DESTINATION ${docdir}/sorvaned COMPONENT sorvaned)
# Debian-only files: the changelog entry of this package version. EXCLUDE_FROM_ALL keeps them out of a
# plain `cmake --install`; cpack installs each component on its own and so includes them.
set(SORVANE_MAINTAINER ${SORVANE_PACKAGE_MAINTAINER})
set(SORVANE_DEBIAN_VERSION ${PROJECT_VERSION}-${SORVANE_PACKAGE_RELEASE})
string(TIMESTAMP SORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC) # honours SOURCE_DATE_EPOCH
foreach(package sorvane sorvaned)
    set(SORVANE_PACKAGE ${package})
    configure_file(${packaging_dir}/debian/changelog.in ${packaging_out}/${package}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -9nf ${packaging_out}/${package}/changelog.Debian RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${packaging_out}/${package}/changelog.Debian")
    endif()
    install(FILES ${packaging_out}/${package}/changelog.Debian.gz DESTINATION ${docdir}/${package}
            COMPONENT ${package} EXCLUDE_FROM_ALL)
    # The copyright file (machine-readable); sorvaned's also names the header-only libraries compiled into it.
    configure_file(${packaging_dir}/debian/${package}.copyright ${packaging_out}/${package}/copyright @ONLY)
    install(FILES ${packaging_out}/${package}/copyright DESTINATION ${docdir}/${package} COMPONENT ${package})
endforeach()

# --- Debian packages: cpack -G DEB in the build folder (scripts/package.sh) ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VENDOR "The Sorvane authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${SORVANE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/CPackOptions.cmake)
# Installed with prefix /usr, and with DESTDIR pointing at the package's staging folder, so that install
# code sees the prefix the package uses (the unit's ExecStart).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_COMPONENTS_ALL sorvane sorvaned)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SORVANE_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # each package's library dependencies, from dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SORVANE_PACKAGE_NAME sorvane)
# qt6-wayland: the Wayland platform plugin; fonts-liberation2: the windows are laid out for its widths
set(CPACK_DEBIAN_SORVANE_PACKAGE_RECOMMENDS "hicolor-icon-theme, qt6-wayland, fonts-liberation2")
set(CPACK_DEBIAN_SORVANE_PACKAGE_SUGGESTS sorvaned) # the server runs on the watched machine
set(CPACK_DEBIAN_SORVANE_DESCRIPTION "network traffic monitor for the notification area
Sorvane shows the traffic of one network interface of a remote machine in
the desktop's notification area: a tray icon drawn from the current rates,
a window with two scrolling traffic graphs, current and average rates and
optional running totals. It reads the counters from the traffic server
sorvaned (package sorvaned) running on the watched machine.")

set(CPACK_DEBIAN_SORVANED_PACKAGE_NAME sorvaned)
set(CPACK_DEBIAN_SORVANED_PACKAGE_CONTROL_EXTRA
    ${packaging_dir}/debian/sorvaned/postinst
    ${packaging_dir}/debian/sorvaned/prerm
    ${packaging_dir}/debian/sorvaned/postrm)
set(CPACK_DEBIAN_SORVANED_DESCRIPTION "network traffic server for the Sorvane monitor
sorvaned runs on the machine whose network traffic is watched. Every client
that logs in with the password and names a network interface receives that
interface's byte counters once per interval, over a small TCP line protocol.
It runs as a systemd service without privileges; it does not need a desktop
or Qt.")

include(CPack)

# SPDX-License-Identifier: GPL-3.0-or-later
# Installation of the traffic server: binary, its TLS module and systemd unit (component sorvaned). Included from
# server/CMakeLists.txt.
include(GNUInstallDirs)

install(TARGETS sorvaned RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sorvaned)
install(TARGETS sorvaned-tls LIBRARY DESTINATION ${SORVANED_TLS_MODULE_DIR} COMPONENT sorvaned)

# The unit names the binary where this install puts it. The path is worked out when installing, from the
# prefix of that install, so `cmake --install --prefix DIR` and the packages (prefix /usr) get their own
# path whatever the build was configured with.
install(CODE "
    set(SORVANED_UNIT_SOURCE \"${CMAKE_CURRENT_LIST_DIR}/sorvaned.service\")
    set(SORVANED_UNIT_OUTPUT \"${CMAKE_CURRENT_BINARY_DIR}/sorvaned.service\")
    set(SORVANED_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/InstallUnit.cmake\")
" COMPONENT sorvaned)

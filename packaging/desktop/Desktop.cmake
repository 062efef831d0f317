# SPDX-License-Identifier: GPL-3.0-or-later
# Installation of the desktop monitor (component sorvane): binary, menu entry and icons. Included from
# app/CMakeLists.txt; the packages are described in packaging/Packaging.cmake.
include(GNUInstallDirs)

install(TARGETS sorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sorvane)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/sorvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT sorvane)
install(FILES ${PROJECT_SOURCE_DIR}/resources/sorvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT sorvane)
install(FILES ${PROJECT_SOURCE_DIR}/resources/sorvane.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps COMPONENT sorvane)

# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time (see Server.cmake): writes sorvaned.service with ExecStart naming the binary under
# the prefix of this install and installs it into lib/systemd/system under that prefix.
# In: SORVANED_UNIT_SOURCE, SORVANED_UNIT_OUTPUT, SORVANED_BINDIR (relative to the prefix, or absolute).
if(IS_ABSOLUTE "${SORVANED_BINDIR}")
    set(bindir "${SORVANED_BINDIR}")
else()
    set(bindir "${CMAKE_INSTALL_PREFIX}/${SORVANED_BINDIR}")
endif()
file(READ "${SORVANED_UNIT_SOURCE}" unit)
string(FIND "${unit}" "\nExecStart=/usr/bin/sorvaned " found)
if(found EQUAL -1)
    message(FATAL_ERROR "${SORVANED_UNIT_SOURCE} has no line \"ExecStart=/usr/bin/sorvaned ...\"")
endif()
string(REPLACE "\nExecStart=/usr/bin/sorvaned " "\nExecStart=${bindir}/sorvaned " unit "${unit}")
file(WRITE "${SORVANED_UNIT_OUTPUT}" "${unit}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${SORVANED_UNIT_OUTPUT}")

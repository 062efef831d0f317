# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack when it runs (CPACK_PROJECT_CONFIG_FILE). Each package's description
# (CPACK_DEBIAN_<COMPONENT>_DESCRIPTION) begins with its own synopsis line; CPack would put the project's
# summary line in front of it unless the summary is left at CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

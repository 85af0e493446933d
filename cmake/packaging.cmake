# The packages made from this build with cpack (presets `deb` and `zip`, see CMakePresets.json):
#   Linux:   a Debian package, ari_<version>-<release>_<arch>.deb, installing below /usr
#   Windows: a ZIP, ari-<version>-win64.zip, one folder ari-<version>-win64 to unpack anywhere:
#            its name says which version it holds, so that two versions unpack side by side
#            and a user can tell them apart; README.txt names that folder (unpacked into C:\)
# The version is the project's (project(VERSION ...) in the top CMakeLists.txt), the one that
# ari-fit --version shows.
set(CPACK_PACKAGE_NAME ari)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ari")
set(ARI_PACKAGE_CONTACT "ari maintainers <ari@localhost>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT "${ARI_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "SAS programs and fits of restitution curves from series of ARI files")
set(CPACK_PACKAGE_DESCRIPTION
    "ari is an interactive console tool for cardiac mapping research: it reads a series of ARI
files with their cycle lengths and writes a SAS program that fits the restitution curve
y = a*(1-exp(-b1*x)) for 60 leads. ari-fit fits these curves itself and writes a table, CSV
and an SVG page.")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "ari-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The programs keep their debugging information: the failure report's traceback names the
  # routines from it.
  set(CPACK_STRIP_FILES OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The C and C++ run-time libraries as the programs are linked, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The traceback takes routine names from the dynamic symbol table, which stripping keeps;
  # the debugging sections are not shipped.
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)

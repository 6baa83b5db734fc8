# Installing and packaging.
#  - Linux: `cmake --install` puts the program in bin/ and its manual page in share/man/man1/;
#    `cpack` (in the build folder) makes a Debian package installing both under /usr.
#  - Windows: `cpack` makes a zip of kestrin.exe and the DLLs it needs, to unpack and run.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "kestrin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "empty and remove one large folder tree at a pace the disk can bear")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  install(TARGETS kestrin RUNTIME DESTINATION .)
  kestrin_runtime_dlls(dlls Qt5::Core)
  install(FILES ${dlls} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/kestrin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kestrin developers <kestrin@example.org>")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
         "kestrin renames a folder out of the way, lists its files and deletes them on a "
         "lowest-priority worker thread, in batches whose size and pause follow how busy the "
         "disk is, then removes what is left and keeps a small run log.")
  # The library packages the binary links (libqt5core5a, libstdc++6, libc6), from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
endif()

include(CPack)

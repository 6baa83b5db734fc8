# Installing and packaging.
#  - Linux: `cmake --install` puts the program in bin/, its manual page (gzipped) in
#    share/man/man1/, and its copyright, Debian changelog and systemd unit examples in
#    share/doc/kestrin/; `cpack` (in the build folder) makes a Debian package installing them
#    under /usr (see cmake/DebianPackage.cmake).
#  - Windows: `cpack` makes a zip of kestrin.exe, the DLLs it needs, kestrin's LICENSE.txt, the
#    licences of those DLLs and THIRD-PARTY-NOTICES.txt (see cmake/WindowsNotices.cmake), to
#    unpack and run. The program and every DLL in it are stripped with the toolchain's strip.
#  - Both: `cpack` strips what it packs (CPACK_STRIP_FILES); `cmake --install --strip` does the
#    same, a plain `cmake --install` leaves the binaries as built.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VENDOR "kestrin developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "empty and remove one large folder tree at a pace the disk can bear")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})

if(WIN32)
  install(TARGETS kestrin RUNTIME DESTINATION .)
  kestrin_runtime_dlls(dlls Qt5::Core)
  install(FILES ${dlls} DESTINATION .)
  include(cmake/WindowsNotices.cmake)
  kestrin_windows_notices(notices "${CMAKE_BINARY_DIR}/notices")
  install(FILES ${notices} DESTINATION .)
  install(DIRECTORY "${CMAKE_BINARY_DIR}/notices/licenses" DESTINATION .)
  # install(TARGETS) strips kestrin.exe only; the DLLs are copied as they come, and the
  # compiler's runtime comes with its symbols and debug sections (libstdc++-6.dll is 12 times
  # its stripped size). Every binary installed is stripped here, after they are all in place.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB binaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.exe\"
                         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/*.dll\")
      foreach(binary IN LISTS binaries)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-all \"\${binary}\" RESULT_VARIABLE failed)
        if(failed)
          message(FATAL_ERROR \"strip of the installed \${binary} failed\")
        endif()
      endforeach()
    endif()")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS kestrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A Debian revision, so that the package is not a native one and its changelog is
  # changelog.Debian.gz; packaging/debian/changelog's latest entry must name this version.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "kestrin developers <kestrin@example.org>")
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
         "kestrin renames a folder out of the way, lists its files and deletes them on a\n"
         "lowest-priority worker thread, in batches whose size and pause follow how busy\n"
         "the disk is (or as fast as the disk's request time stays near its quiet level),\n"
         "then removes what is left and keeps a small run log. It is meant for trees of\n"
         "millions of files that must go without slowing down other work on the disk.\n"
         "\n"
         "Examples of systemd services and timers that empty a folder daily are in\n"
         "/usr/share/doc/kestrin/examples.")
  # The library packages the binary links (libqt5core5a, libstdc++6, libc6), from dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(cmake/DebianPackage.cmake)
endif()

set(CPACK_STRIP_FILES ON)
include(CPack)

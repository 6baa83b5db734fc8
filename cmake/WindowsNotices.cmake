# The notices the Windows zip carries for what it ships: kestrin's LICENSE, the licence texts of
# the DLLs of others beside kestrin.exe (Qt5Core.dll, the GCC runtime, winpthreads), and
# THIRD-PARTY-NOTICES.txt, which names each library's version and the source it was built from.
# They are made when the project is configured, from this Debian machine's own copies of the
# texts and its package database, with Windows line ends.
#
#   KESTRIN_QT_DEBIAN_VERSION   the version of Debian's qtbase-opensource-src that the Qt for
#                               Windows was built from (scripts/windows/build.sh passes it; by
#                               default the installed libqt5core5a's, as build-qt.sh assumes)

# kestrin_debian_query(<variable> <dpkg-query argument>...): what dpkg-query prints, or a stop.
function(kestrin_debian_query out)
  execute_process(COMMAND dpkg-query ${ARGN} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE answer ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR answer STREQUAL "")
    message(FATAL_ERROR "dpkg-query ${ARGN} failed: ${error}")
  endif()
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# kestrin_debian_owner(<prefix> <file>): the Debian package that installed <file>, in
# <prefix>_PACKAGE, its source package and version in <prefix>_SOURCE ("mingw-w64, version
# 10.0.0-3") and <prefix>_SOURCE_APT ("mingw-w64=10.0.0-3"), and its copyright file in
# <prefix>_COPYRIGHT.
function(kestrin_debian_owner prefix file)
  get_filename_component(file "${file}" REALPATH)
  kestrin_debian_query(owner -S "${file}")
  string(REGEX REPLACE "^([^:,]+).*" "\\1" package "${owner}")
  kestrin_debian_query(source -W "-f=\${source:Package}=\${source:Version}" ${package})
  string(REPLACE "=" ", version " source_words "${source}")
  set(${prefix}_PACKAGE "${package}" PARENT_SCOPE)
  set(${prefix}_SOURCE "${source_words}" PARENT_SCOPE)
  set(${prefix}_SOURCE_APT "${source}" PARENT_SCOPE)
  set(${prefix}_COPYRIGHT "/usr/share/doc/${package}/copyright" PARENT_SCOPE)
endfunction()

# kestrin_windows_text(<file> <text>): writes <text> with CR LF line ends, leaving an unchanged
# file as it is.
function(kestrin_windows_text file text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${file}.new" "${text}")
  configure_file("${file}.new" "${file}" COPYONLY)
  file(REMOVE "${file}.new")
endfunction()

# kestrin_read(<variable> <file>): the file's text; a file that is missing stops the build, since
# a zip without it would ship a library without its licence.
function(kestrin_read out file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: the Windows zip needs it as a licence text")
  endif()
  file(READ "${file}" text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# kestrin_windows_notices(<list variable> <folder>): writes the notices into <folder>; the list
# gets the files to install at the top of the zip, <folder>/licenses the texts for licenses/.
function(kestrin_windows_notices out folder)
  set(licenses "${folder}/licenses")
  file(MAKE_DIRECTORY "${licenses}")

  kestrin_read(text "${PROJECT_SOURCE_DIR}/LICENSE")
  kestrin_windows_text("${folder}/LICENSE.txt" "${text}")

  # Qt: the LGPL 3 and the GPL 3 it builds on, and Debian's copyright record of the Qt source.
  set(KESTRIN_QT_VERSION "${Qt5Core_VERSION}")
  if(NOT KESTRIN_QT_DEBIAN_VERSION)
    kestrin_debian_query(KESTRIN_QT_DEBIAN_VERSION -W "-f=\${Version}" libqt5core5a)
  endif()
  kestrin_debian_query(KESTRIN_QT_COPYRIGHT_VERSION -W "-f=\${Version}" libqt5core5a)
  foreach(pair "LGPL-3;/usr/share/common-licenses/LGPL-3" "GPL-3;/usr/share/common-licenses/GPL-3"
               "Qt5Core-copyright;/usr/share/doc/libqt5core5a/copyright")
    list(GET pair 0 name)
    list(GET pair 1 source)
    kestrin_read(text "${source}")
    kestrin_windows_text("${licenses}/${name}.txt" "${text}")
  endforeach()

  # The GCC runtime: the GPL 3 above and the Runtime Library Exception, cut out of the copyright
  # file of the package the DLLs come from.
  kestrin_compiler_runtime_dll(dll libstdc++-6.dll)
  kestrin_debian_owner(KESTRIN_GCC_RUNTIME "${dll}")
  kestrin_debian_query(KESTRIN_GCC_RUNTIME_BUILT_USING -W "-f=\${Built-Using}"
                       ${KESTRIN_GCC_RUNTIME_PACKAGE})
  # "gcc-12 (= 12.2.0-14), ..." as apt-get source names it: "gcc-12=12.2.0-14 ..."
  string(REGEX REPLACE " \\(= ([^)]+)\\)" "=\\1" KESTRIN_GCC_RUNTIME_BUILT_USING_APT
         "${KESTRIN_GCC_RUNTIME_BUILT_USING}")
  string(REPLACE "," "" KESTRIN_GCC_RUNTIME_BUILT_USING_APT "${KESTRIN_GCC_RUNTIME_BUILT_USING_APT}")
  kestrin_read(text "${KESTRIN_GCC_RUNTIME_COPYRIGHT}")
  string(FIND "${text}" "GCC RUNTIME LIBRARY EXCEPTION" start)
  set(last_words "requirements of the license of GCC.")
  string(FIND "${text}" "${last_words}" end)
  if(start EQUAL -1 OR end LESS start)
    message(FATAL_ERROR "${KESTRIN_GCC_RUNTIME_COPYRIGHT} holds no GCC Runtime Library Exception")
  endif()
  string(LENGTH "${last_words}" length)
  math(EXPR length "${end} + ${length} - ${start}")
  string(SUBSTRING "${text}" ${start} ${length} exception)
  kestrin_windows_text("${licenses}/GCC-RUNTIME-LIBRARY-EXCEPTION.txt" "${exception}\n")

  # winpthreads: the copyright file of the MinGW-w64 package it comes from.
  kestrin_compiler_runtime_dll(dll libwinpthread-1.dll)
  kestrin_debian_owner(KESTRIN_WINPTHREADS "${dll}")
  kestrin_read(text "${KESTRIN_WINPTHREADS_COPYRIGHT}")
  if(NOT text MATCHES "winpthreads")
    message(FATAL_ERROR "${KESTRIN_WINPTHREADS_COPYRIGHT} does not cover winpthreads")
  endif()
  kestrin_windows_text("${licenses}/mingw-w64-copyright.txt" "${text}")

  set(template "${PROJECT_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt.in")
  kestrin_read(text "${template}")
  string(CONFIGURE "${text}" text @ONLY)
  kestrin_windows_text("${folder}/THIRD-PARTY-NOTICES.txt" "${text}")

  set(${out} "${folder}/LICENSE.txt" "${folder}/THIRD-PARTY-NOTICES.txt" PARENT_SCOPE)
endfunction()

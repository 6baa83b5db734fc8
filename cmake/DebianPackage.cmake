# What the Debian package holds beside the program, made from the sources in packaging/ and
# installed by `cmake --install` as well:
#  - /usr/share/doc/kestrin/copyright, machine-readable (DEP-5), with the holder and the licence
#    text taken from LICENSE when the project is configured;
#  - /usr/share/doc/kestrin/changelog.Debian.gz and the manual page, compressed as Debian does
#    (gzip -9n: no name, no time stamp, so the same sources give the same bytes) when building;
#  - the systemd units in /usr/share/doc/kestrin/examples (the folder as the instance, or a
#    name whose /etc/kestrin/NAME.conf gives the folder);
#  - lintian's overrides, each with its reason, in /usr/share/lintian/overrides/kestrin;
#  - the binary built hardened as Debian builds its packages (immediate binding too), and
#    stripped as Debian strips it, also of its .comment and .note sections.
# Needs CPACK_DEBIAN_PACKAGE_MAINTAINER and CPACK_DEBIAN_PACKAGE_RELEASE set.

set(debian_sources "${PROJECT_SOURCE_DIR}/packaging/debian")
set(debian_made "${CMAKE_CURRENT_BINARY_DIR}/debian")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${PROJECT_SOURCE_DIR}/LICENSE" "${debian_sources}/changelog")

# copyright: the LICENSE's holder, and its text from "Permission" on, as a DEP-5 License field.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" found "${license}")
set(KESTRIN_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${license}" "Permission is hereby granted" start)
if(NOT found OR start EQUAL -1)
  message(FATAL_ERROR "LICENSE has no 'Copyright (c)' line or no MIT licence text")
endif()
string(SUBSTRING "${license}" ${start} -1 license)
string(STRIP "${license}" license)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " KESTRIN_LICENSE_DEP5 " ${license}")
configure_file("${debian_sources}/copyright.in" "${debian_made}/copyright" @ONLY)

# The changelog's latest entry must be the version being packaged.
file(STRINGS "${debian_sources}/changelog" latest LIMIT_COUNT 1)
set(version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT latest MATCHES "^kestrin \\(${version}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the latest entry is '${latest}', not for ${version}")
endif()

find_program(KESTRIN_GZIP gzip)
if(NOT KESTRIN_GZIP)
  message(FATAL_ERROR "gzip not found: the package's manual page and changelog need it")
endif()
set(compressed)
foreach(pair "${debian_sources}/changelog;changelog.Debian" "${PROJECT_SOURCE_DIR}/doc/kestrin.1;kestrin.1")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT "${debian_made}/${name}.gz"
                     COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${debian_made}/${name}"
                     COMMAND "${KESTRIN_GZIP}" -9nf "${debian_made}/${name}"
                     DEPENDS "${source}" VERBATIM)
  list(APPEND compressed "${debian_made}/${name}.gz")
endforeach()
add_custom_target(kestrin_debian_files ALL DEPENDS ${compressed})

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(target kestrin_core kestrin)
    target_compile_options(${target} PRIVATE -fstack-protector-strong
                           $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  endforeach()
  target_link_options(kestrin PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kestrin\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"strip of the installed kestrin failed\")
    endif()
  endif()")
install(FILES "${debian_made}/kestrin.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${debian_made}/copyright" "${debian_made}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/systemd/kestrin-clean@.service"
              "${PROJECT_SOURCE_DIR}/packaging/systemd/kestrin-clean@.timer"
              "${PROJECT_SOURCE_DIR}/packaging/systemd/kestrin-clean-named@.service"
              "${PROJECT_SOURCE_DIR}/packaging/systemd/kestrin-clean-named@.timer"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
install(FILES "${debian_sources}/lintian-overrides" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        RENAME kestrin)

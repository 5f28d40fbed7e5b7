# Install rules and the Debian package.
#
# `cmake --install <build>` puts the tool and its companion programs into
# bin, their manual pages into share/man/man1, the bash completion of each
# where bash-completion looks for it (one file a command, as it loads them by
# the command's name), and the README into the
# documentation directory. `cpack -G DEB` in the build directory turns the same set into
# zolvik_<version>_<arch>.deb, installed under /usr.
#
# Included from the top-level CMakeLists.txt after every program's directory,
# so that the targets below exist when they are looked at. The rule for
# zolvik itself stays beside its target in src/CMakeLists.txt.

# The manual pages as installed: the source's, with the project's version
# (the one place it is written) filled in for @PROJECT_VERSION@, in the
# build directory's man/.
set(ZOLVIK_MAN_DIR ${PROJECT_BINARY_DIR}/man)
foreach(program zolvik zolvik-sim zolvik-tape zolvik-bootsim zolvik-dmp)
  configure_file(${PROJECT_SOURCE_DIR}/man/${program}.1 ${ZOLVIK_MAN_DIR}/${program}.1 @ONLY)
endforeach()

install(FILES ${ZOLVIK_MAN_DIR}/zolvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/zolvik
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The companion programs, each with its manual page, when they are part of
# this build: zolvik-sim plays the device on a pseudo-terminal, zolvik-tape
# writes the dump of a synthesized tape, zolvik-bootsim plays the device's
# bootloader for the programmer, zolvik-dmp looks into dumps and converts
# them to and from tape images. A program with a file in completion/ gets
# its bash completion too.
foreach(program zolvik-sim zolvik-tape zolvik-bootsim zolvik-dmp)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${ZOLVIK_MAN_DIR}/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    if(EXISTS ${PROJECT_SOURCE_DIR}/completion/${program})
      install(FILES ${PROJECT_SOURCE_DIR}/completion/${program}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
    endif()
  endif()
endforeach()

# The Debian package.
set(ZOLVIK_PACKAGE_MAINTAINER "zolvik maintainers <maintainers@zolvik.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME zolvik)
set(CPACK_PACKAGE_VENDOR zolvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host tool for the ZOLVIK USB tape sampler")
set(CPACK_PACKAGE_DESCRIPTION
    "zolvik captures a Commodore datassette tape through the ZOLVIK USB tape
sampler as raw pulse timings into a .dmp file, prints the names of the files
on the tape while it plays, and updates the sampler's firmware with avrdude.
The companion programs emulate the sampler and its bootloader on a
pseudo-terminal and write the dump of a synthesized tape, to try the tool
without the hardware.")
set(CPACK_PACKAGE_CONTACT "${ZOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_NAME zolvik)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOLVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# avrdude runs the firmware update; bash-completion loads the completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avrdude, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The run-time dependencies come from the binaries themselves when the
# Debian tools to read them are there (dpkg-shlibdeps, and file, which CPack
# uses to find the binaries); otherwise the C and C++ run-time libraries.
find_program(ZOLVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZOLVIK_FILE_PROGRAM file)
mark_as_advanced(ZOLVIK_DPKG_SHLIBDEPS ZOLVIK_FILE_PROGRAM)
if(ZOLVIK_DPKG_SHLIBDEPS AND ZOLVIK_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)

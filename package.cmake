# The Debian packages, made from what install.cmake installs, under /usr:
#   cpack -G DEB --config BUILD/CPackConfig.cmake
# gives quarn_VERSION_ARCH.deb from a Linux build tree and quarn-dos_VERSION_all.deb from a
# DOS one (the dos preset, or the nested DOS build of the tests).
set(CPACK_GENERATOR DEB)
# cpack and `make install` take what the tree has built and build nothing, as `cmake --install`:
# making "all" first, a walk through the whole tree and the nested DOS build, took 6-9 s at
# every cpack, three times per package in its check (scripts/test-package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# The loader's own version, the one its banner shows, and the package's revision: the
# programs keep their version, so a change of the packages alone counts up the revision, with
# an entry in doc/debian/changelog that names the same VERSION-REVISION.
set(CPACK_PACKAGE_VERSION 1.04)
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_CONTACT "QUARN developers <quarn@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

if(QUARN_DOS)
  set(CPACK_PACKAGE_NAME quarn-dos)
  set(CPACK_DEBIAN_PACKAGE_SOURCE quarn)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE all)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS sensor configuration loaders for DOS")
  set(CPACK_PACKAGE_DESCRIPTION [=[
The DOS programs QUARN001.EXE to QUARN006.EXE, in /usr/share/quarn/dos, for a
DOS PC or a PC emulator such as DOSBox. Each writes one fixed configuration
image into the serial EEPROM of a GPS sensor on COM1 or COM2, as the Linux
loaders of the package quarn do; QUARNRD.EXE reads it back, as quarn-read
does.]=])
else()
  set(CPACK_PACKAGE_NAME quarn)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS sensor configuration loaders")
  set(CPACK_PACKAGE_DESCRIPTION [=[
The six loaders quarn001 to quarn006 each write one fixed 126-byte
configuration image into the serial EEPROM of a GPS sensor over a serial
line: they force the sensor into its binary KOVA protocol with break pulses,
send the image with its checksum, wait for the sensor to accept it and reset
it. The line is a serial device, a serial line carried over TCP, or a
built-in model of the sensor for trying a load without hardware.

quarn-read reads back the image a sensor stores and says which variant it
is, so that a station checks each sensor after loading it
(quarn003 && quarn-read --expect 3).

quarn-station loads the sensors on many lines at once (a rack of USB
adapters, or the ports of a device server), each by its own loader as a
child process, with one dialogue for the batch and a summary of the lines
that failed.

The package also holds quarn-sensor, which runs the same sensor model on a
real line (TCP, a pty or a serial device) for the loaders or for a PC
emulator.]=])
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Stripped on the way in: the package carries no debug information.
  set(CPACK_STRIP_FILES ON)
endif()

# Run by cpack on the staged files, before it packs them. The directories get 0755 whatever
# the umask of the build (CMake creates them through it). Every time in the package is the
# latest changelog entry's unless SOURCE_DATE_EPOCH sets one, as in dpkg-buildpackage, so
# that two builds give the same bytes. The Depends that dpkg-shlibdeps computes are no option:
# without it cpack would make a package that declares none.
set(quarn_changelog ${CMAKE_CURRENT_LIST_DIR}/doc/debian/changelog)
set(quarn_package_stage ${PROJECT_BINARY_DIR}/package-stage.cmake)
file(CONFIGURE OUTPUT ${quarn_package_stage} CONTENT [=[
file(GLOB_RECURSE staged_dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(dir IN LISTS staged_dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND dpkg-parsechangelog -l "@quarn_changelog@" -S Timestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cpack: no date from @quarn_changelog@ through dpkg-parsechangelog "
                        "(apt-get install dpkg-dev, or set SOURCE_DATE_EPOCH)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
if(CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  find_program(shlibdeps dpkg-shlibdeps)
  if(NOT shlibdeps)
    message(FATAL_ERROR "cpack: dpkg-shlibdeps not found, the package would declare no "
                        "Depends (apt-get install dpkg-dev)")
  endif()
endif()
]=] @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${quarn_package_stage})

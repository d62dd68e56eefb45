# `cmake --install` and the packages built from it (package.cmake). The Linux build installs
# the six loaders and the commands below into bin, a gzip-compressed manual page for each
# command (the loaders share quarn(1), their pages are links to it), the copyright and the
# package's changelog (changelog.Debian.gz) into share/doc/quarn, and lintian's overrides
# (doc/debian/quarn.lintian-overrides) into share/lintian/overrides. The DOS build installs
# QUARN001.EXE to QUARN006.EXE and QUARNRD.EXE into share/quarn/dos, with their own copyright
# and changelog in share/doc/quarn-dos.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Compressed as Debian wants them: the most, and no name or time inside, so that every build
# gives the same bytes.
find_program(QUARN_GZIP gzip REQUIRED)
set(quarn_install_dir ${PROJECT_BINARY_DIR}/install)
set(quarn_man_dir ${quarn_install_dir}/man1)
file(MAKE_DIRECTORY ${quarn_man_dir})
function(quarn_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUARN_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(quarn_doc_source ${CMAKE_CURRENT_LIST_DIR}/doc)
quarn_gzip(${quarn_doc_source}/debian/changelog ${quarn_install_dir}/changelog.Debian.gz)

if(QUARN_DOS)
  # The DOS programs, as data for a DOS PC or an emulator.
  set(quarn_dos_programs
      quarn001 quarn002 quarn003 quarn004 quarn005 quarn006 quarn-read)
  foreach(program IN LISTS quarn_dos_programs)
    install(FILES $<TARGET_FILE:${program}> DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quarn/dos)
  endforeach()
  install(FILES ${quarn_doc_source}/debian/copyright ${quarn_install_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quarn-dos)
  add_custom_target(quarn_install_files ALL DEPENDS ${quarn_install_dir}/changelog.Debian.gz)
  return()
endif()

# The commands besides the loaders, each with its page doc/NAME.1.
set(quarn_commands
    quarn-read
    quarn-sensor
    quarn-station)

set(quarn_man_pages)
foreach(page quarn ${quarn_commands})
  quarn_gzip(${quarn_doc_source}/${page}.1 ${quarn_man_dir}/${page}.1.gz)
  list(APPEND quarn_man_pages ${quarn_man_dir}/${page}.1.gz)
endforeach()
set(quarn_man_links)
foreach(variant RANGE 1 6)
  file(CREATE_LINK quarn.1.gz ${quarn_man_dir}/quarn00${variant}.1.gz SYMBOLIC)
  list(APPEND quarn_man_links ${quarn_man_dir}/quarn00${variant}.1.gz)
endforeach()
add_custom_target(quarn_install_files ALL
                  DEPENDS ${quarn_man_pages} ${quarn_install_dir}/changelog.Debian.gz)

set(quarn_programs quarn001 quarn002 quarn003 quarn004 quarn005 quarn006 ${quarn_commands})
install(TARGETS ${quarn_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Stripped (--strip, and the packages) as dh_strip strips: CMake's plain strip leaves the
# compilers' .comment and .note sections in.
foreach(program IN LISTS quarn_programs)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()
install(FILES ${quarn_man_pages} ${quarn_man_links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${quarn_doc_source}/debian/copyright ${quarn_install_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${quarn_doc_source}/debian/quarn.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME quarn)

# The Windows package: `cmake --build --preset windows` leaves quarn-VERSION-win64.zip in the
# build tree (CPack ZIP), with the seven programs, the README and the copyright as text with
# Windows line ends, and the manual pages as HTML (mandoc -T html), for a Windows PC that has
# no man(1). Everything is linked statically: the .exe files need nothing beside them.
set(quarn_windows_programs quarn001 quarn002 quarn003 quarn004 quarn005 quarn006 quarn-read)
install(TARGETS ${quarn_windows_programs} RUNTIME DESTINATION .)
foreach(program IN LISTS quarn_windows_programs)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${program}>\"
    COMMAND_ERROR_IS_FATAL ANY)
endif()")
endforeach()

find_program(QUARN_MANDOC mandoc REQUIRED)
set(quarn_windows_docs ${PROJECT_BINARY_DIR}/windows-docs)
file(MAKE_DIRECTORY ${quarn_windows_docs})
set(quarn_windows_doc_files)
foreach(page quarn quarn-read)
  add_custom_command(OUTPUT ${quarn_windows_docs}/${page}.html
    COMMAND ${QUARN_MANDOC} -T html -O style=none ${PROJECT_SOURCE_DIR}/doc/${page}.1
            > ${quarn_windows_docs}/${page}.html
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}.1 VERBATIM)
  list(APPEND quarn_windows_doc_files ${quarn_windows_docs}/${page}.html)
endforeach()
# Text files with CR LF, which every Windows editor shows as lines.
foreach(text README.md:README.txt doc/debian/copyright:COPYRIGHT.txt)
  string(REPLACE ":" ";" pair ${text})
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${quarn_windows_docs}/${target}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/${source}
            -DTARGET=${quarn_windows_docs}/${target} -P ${PROJECT_SOURCE_DIR}/pc/host/crlf.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${PROJECT_SOURCE_DIR}/pc/host/crlf.cmake VERBATIM)
  list(APPEND quarn_windows_doc_files ${quarn_windows_docs}/${target})
endforeach()
add_custom_target(quarn_windows_docs ALL DEPENDS ${quarn_windows_doc_files})
install(FILES ${quarn_windows_doc_files} DESTINATION .)

# The zip, made at every build (the preset's build is the package), from what is installed;
# the install that cpack runs must not build "all" again, which holds the zip itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quarn)
set(CPACK_PACKAGE_VERSION 1.04)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GPS sensor configuration loaders for Windows")
add_custom_target(quarn_windows_zip ALL
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Packing quarn-1.04-win64.zip"
  VERBATIM)
add_dependencies(quarn_windows_zip quarn_windows_docs ${quarn_windows_programs})

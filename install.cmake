# `cmake --install`: the six loaders and the sensor program into bin, the manual page
# quarn(1) into man1.
include(GNUInstallDirs)
install(TARGETS quarn001 quarn002 quarn003 quarn004 quarn005 quarn006 quarn-sensor
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/doc/quarn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

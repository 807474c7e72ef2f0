# The desktop entry that starts the tray from the desktop's application menu.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/quorvin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT desktop)

# The polkit action under which pkexec starts the installed privileged daemon.
set(QUORVIN_VENDOR "The Quorvin Developers")
set(QUORVIN_VENDOR_URL "https://quorvin.example.org")
set(QUORVIN_DAEMON_INSTALLED "${CMAKE_INSTALL_FULL_BINDIR}/quorvin-daemon")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/org.example.quorvin.daemon.policy.in
  ${CMAKE_CURRENT_BINARY_DIR}/org.example.quorvin.daemon.policy @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.example.quorvin.daemon.policy
  DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)

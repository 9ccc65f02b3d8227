# `cmake --install build` puts the wallet where a desktop finds it: the program, its desktop entry under the
# application id, and the icons. The desktop entry carries the identity the Windows version record holds.
if(TARGET qor-wallet)
  include(GNUInstallDirs)
  install(TARGETS qor-wallet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/network.qor.wallet.desktop.in ${CMAKE_CURRENT_BINARY_DIR}/network.qor.wallet.desktop @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/network.qor.wallet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  set(qor_icons ${CMAKE_CURRENT_SOURCE_DIR}/icons)
  install(FILES ${qor_icons}/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME network.qor.wallet.png)
  install(FILES ${qor_icons}/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME network.qor.wallet.png)
  install(FILES ${qor_icons}/128x128@2x.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME network.qor.wallet.png)
  install(FILES ${CMAKE_SOURCE_DIR}/wallet/public/qor-icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME network.qor.wallet.svg)
endif()

# cmake --install: the program folder under one prefix.
#
# On Linux the program folder is lib/quorlen-upgrador (the executable and its side files),
# started through bin/quorlen-upgrador, a relative link to it; the program finds its folder
# through the link. Beside it: the desktop entry, the icons, the AppStream metainfo and the
# manual page. An installed program folder is read-only for its users, so the program keeps its
# Firmware folders in each user's data folder.
#
# On Windows the prefix itself is the portable program folder.
set(QFU_DESKTOP_ID com.quorlen.FirmwareUpgrador)
set(QFU_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/resources/desktop)

# A maker's news server (QFU_NEWS_SERVER): its net.conf goes into the program folder.
include(${CMAKE_CURRENT_LIST_DIR}/NewsServerConf.cmake)
qfu_prepare_news_server_conf()

if(WIN32)
  install(TARGETS quorlen-upgrador RUNTIME DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION . PATTERN desktop EXCLUDE)
  install(DIRECTORY DESTINATION Firmware/origin)
  if(QFU_NEWS_SERVER_CONF)
    install(FILES ${QFU_NEWS_SERVER_CONF} DESTINATION .)
  endif()
  return()
endif()

include(GNUInstallDirs)
set(QFU_PROGRAM_FOLDER lib/quorlen-upgrador)

install(TARGETS quorlen-upgrador RUNTIME DESTINATION ${QFU_PROGRAM_FOLDER})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${QFU_PROGRAM_FOLDER} PATTERN desktop EXCLUDE)
# An installed program reads it while the user has no net.conf of their own (platform/side_files.h).
if(QFU_NEWS_SERVER_CONF)
  install(FILES ${QFU_NEWS_SERVER_CONF} DESTINATION ${QFU_PROGRAM_FOLDER})
endif()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/launcher)
file(CREATE_LINK ../${QFU_PROGRAM_FOLDER}/quorlen-upgrador ${CMAKE_BINARY_DIR}/launcher/quorlen-upgrador SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/launcher/quorlen-upgrador DESTINATION ${CMAKE_INSTALL_BINDIR})

# The metainfo and the manual page take the version from project() (@PROJECT_VERSION@ in them).
configure_file(${QFU_DESKTOP_DIR}/${QFU_DESKTOP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/desktop/${QFU_DESKTOP_ID}.metainfo.xml @ONLY)
configure_file(${QFU_DESKTOP_DIR}/quorlen-upgrador.1 ${CMAKE_BINARY_DIR}/desktop/quorlen-upgrador.1 @ONLY)

install(FILES ${QFU_DESKTOP_DIR}/${QFU_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${QFU_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${QFU_DESKTOP_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_BINARY_DIR}/desktop/quorlen-upgrador.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

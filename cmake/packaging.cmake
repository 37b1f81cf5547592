# Install rules and packages.
#
# `cmake --install <build> --prefix <dir>` puts the program, its desktop entry (the
# handler of tamso:// links) and its icon in the freedesktop places below <dir>;
# `cpack -G DEB` in the build folder turns the same rules into tamso_<version>_<arch>.deb.
include(GNUInstallDirs)

install(TARGETS tamso RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/tamso.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon files lie beside the scenes; desktops look them up by name in hicolor.
set(TAMSO_ICON_SIZES 16 32 48 64 128 256)
foreach(size IN LISTS TAMSO_ICON_SIZES)
    install(FILES ${CMAKE_SOURCE_DIR}/ui/qml/tamso_${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME tamso.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/ui/qml/tamso.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES ${CMAKE_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamso)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamso)
set(CPACK_PACKAGE_VENDOR "Tamso")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tamso developers <tamso@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for live video broadcasts sent over IP multicast")
set(CPACK_PACKAGE_DESCRIPTION "Tamso opens tamso:// links: it joins the multicast group that the link \
names, plays the broadcast (MPEG-TS in RTP, or VP8 and Opus in RTP with forward error correction) \
and shows it in a window with caption and Q&A panels.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the binary links come from dpkg-shlibdeps; what is only loaded at run time
# (Qt libraries behind QML imports, the QML modules, the GStreamer plug-ins) is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TAMSO_RUNTIME_PACKAGES
    # Qt 5.15
    libqt5core5a libqt5gui5 libqt5network5 libqt5qml5 libqt5quick5
    libqt5quickcontrols2-5 libqt5multimedia5 libqt5webengine5
    # QML modules imported by the scenes
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    qml-module-qtquick-layouts qml-module-qtwebengine qml-module-qtmultimedia
    # GStreamer plug-ins: udpsrc and the RTP elements, demuxer and parsers, decoders,
    # GL upload and the Qt Quick sink, audio output
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-libav gstreamer1.0-gl gstreamer1.0-qt5 gstreamer1.0-alsa)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${TAMSO_RUNTIME_PACKAGES}")

include(CPack)

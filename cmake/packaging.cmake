# Install rules and packages.
#
# `cmake --install <build> --prefix <dir>` puts the program and its report command, its
# desktop entry (the handler of tamso:// links), its icon, the manual pages, the AppStream
# metadata and the documents in the freedesktop and Debian places below <dir>; `cpack -G DEB` in the build
# folder turns the same rules into tamso_<version>_<arch>.deb and the debug symbols into
# tamso-dbgsym_<version>_<arch>.ddeb.
include(GNUInstallDirs)

# Who answers for the package and where its users read about it. A site that builds its
# own package sets its own.
set(TAMSO_PACKAGE_MAINTAINER "Tamso maintainers <tamso@example.org>" CACHE STRING
    "Maintainer field of the Debian package: Name <address>")
set(TAMSO_HOMEPAGE "https://tamso.example.org/" CACHE STRING
    "Homepage of the package and of its AppStream entry")
set(TAMSO_APPSTREAM_ID "org.example.tamso" CACHE STRING
    "AppStream component id (reverse DNS of the site that ships the package)")
if(NOT TAMSO_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "TAMSO_PACKAGE_MAINTAINER must read 'Name <address>', not '${TAMSO_PACKAGE_MAINTAINER}'")
endif()
string(REGEX REPLACE "^.*<(.*)>$" "\\1" TAMSO_MAINTAINER_ADDRESS "${TAMSO_PACKAGE_MAINTAINER}")

# The report command goes beside the viewer: IT runs it where the records are collected.
install(TARGETS tamso tamso-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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

# Manual page, changelog, copyright and metainfo carry the version, the maintainer and the
# homepage; the man page and the changelog are compressed as Debian wants them (-n: no name
# or time stamp, so the same sources give the same files).
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/tamso.1.in ${packaging_out}/tamso.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/tamso-report.1.in ${packaging_out}/tamso-report.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${packaging_out}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${packaging_out}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/tamso.metainfo.xml.in
    ${packaging_out}/${TAMSO_APPSTREAM_ID}.metainfo.xml @ONLY)
foreach(name IN ITEMS tamso.1 tamso-report.1 changelog)
    add_custom_command(OUTPUT ${packaging_out}/${name}.gz
        COMMAND gzip -9nkf ${packaging_out}/${name}
        DEPENDS ${packaging_out}/${name}
        COMMENT "Compressing ${name}" VERBATIM)
endforeach()
add_custom_target(package_documents ALL
    DEPENDS ${packaging_out}/tamso.1.gz ${packaging_out}/tamso-report.1.gz ${packaging_out}/changelog.gz)

install(FILES ${packaging_out}/tamso.1.gz ${packaging_out}/tamso-report.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_out}/${TAMSO_APPSTREAM_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/RECORDS.md ${packaging_out}/copyright
    ${packaging_out}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamso)
# Commented site defaults and site policy, for an administrator to copy to the site folder,
# and the rsyslog snippets that carry the records from the desktops' journals to a collector.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/examples/tamso.ini ${CMAKE_SOURCE_DIR}/packaging/examples/policy.ini
    ${CMAKE_SOURCE_DIR}/packaging/rsyslog/tamso-desktop.conf
    ${CMAKE_SOURCE_DIR}/packaging/rsyslog/tamso-collector.conf
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tamso/examples)

# Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamso)
set(CPACK_PACKAGE_VENDOR "Tamso")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAMSO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMSO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAMSO_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for live video broadcasts sent over IP multicast")
# Lines of at most 79 characters: CPack indents them by one for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tamso opens tamso:// links from web pages, mails and calendar invitations.
It joins the multicast group that a link names and plays the broadcast:
MPEG-TS with H.264 and AAC in RTP, or VP8 and Opus in RTP with forward error
correction. Web streams (http and https) play in the same window.
.
The window takes the look of a meeting application and shows caption and Q&A
web pages beside the picture. When a source stays silent, the viewer moves on
to the next one of the link. A second link is handed to the viewer that
already runs. Text and JSON logs and a packet trace mode help the staff who
run the broadcasts; tamso-report turns the viewers' reception records into
one HTML page per broadcast.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack strips the program itself and puts its symbols into tamso-dbgsym, found by the
# binary's build id: crash reports from the desktops can be read without shipping the
# symbols to every desktop. (CPACK_STRIP_FILES would strip them before they are saved.)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/dbgsym.cmake)
# The libraries the binary links come from dpkg-shlibdeps; what is only loaded at run time
# (Qt libraries behind QML imports, the QML modules, Qt's media back-end, the GStreamer
# plug-ins) is named here. A package named in both places would be listed twice.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(TAMSO_RUNTIME_PACKAGES
    # QML modules imported by the scenes; they bring in the Qt libraries behind them
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-controls2
    qml-module-qtquick-layouts qml-module-qtwebengine qml-module-qtmultimedia
    # Qt Multimedia's GStreamer back-end, which plays every web stream
    libqt5multimedia5-plugins
    # GStreamer plug-ins: udpsrc and the RTP elements, demuxer and parsers, decoders,
    # GL upload and the Qt Quick sink, audio output
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    gstreamer1.0-libav gstreamer1.0-gl gstreamer1.0-qt5 gstreamer1.0-alsa)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${TAMSO_RUNTIME_PACKAGES}")
# The sound server's sink, which the audio output picks first where one runs; the skins'
# free fonts (zoom: Lato, google: Roboto; the others fall back to them).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pulseaudio, fonts-lato, fonts-roboto")

include(CPack)

#pragma once

#include <QObject>
#include <QUrl>

// Opens web links in the system browser through xdg-open, as its own program: a new session,
// not a child of the viewer, and none of the viewer's descriptors but /dev/null as its standard
// ones. The web engine's helpers keep their channel to the viewer in descriptors the desktop's
// own launch would hand on, so a browser started that way held them, and the viewer's cache
// files, open after the viewer had gone. While it exists it opens the http and https links
// given to QDesktopServices (Qt.openUrlExternally).
class BrowserLauncher : public QObject
{
    Q_OBJECT

public:
    explicit BrowserLauncher(QObject *parent = nullptr);
    ~BrowserLauncher() override;

    // Returns whether the opener was started; a failure is logged.
    static bool launch(const QUrl &url);

public slots:
    void openUrl(const QUrl &url);
};

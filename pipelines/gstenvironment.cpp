/*
 * Fills in the environment variables that tell GStreamer, GTK and GIO where their modules are,
 * leaving values the user has set alone. GStreamer reads its plug-in variables while it
 * initialises, so setupGstEnvironment() has to run before that.
 */
#include "pipelines/gstenvironment.h"

#include <QDebug>
#include <QFileInfo>
#include <QHash>

bool setEnvIfUnset(const QString &name, const QString &path)
{
    const QByteArray key = name.toUtf8();
    const QByteArray current = qgetenv(key.constData());
    // A variable that is set but empty counts as unset and is filled in below.
    if (!current.isEmpty()) {
        qDebug() << "Skipping set of " << name << "already set, existing value used is:" << current;
        return true;
    }
    bool ok = true;
    if (!QFileInfo::exists(path)) {
        qWarning() << "Invalid path to file or directory for G* variable"
                   << ", this app may be unable to find supporting plugins: " << name << "(" << path << ")";
        // A missing path only changes the return value and logs a warning; the variable is set all
        // the same.
        ok = false;
    }
    qDebug() << "Setting " << name << " to " << path;
    qputenv(key.constData(), path.toUtf8());
    return ok;
}

void setupGstEnvironment(const QDir &applicationDir)
{
#ifndef Q_OS_WIN
    // Without a bundled runtime beside the executable the system's GStreamer is the one to
    // use; pointing the plug-in path at a missing folder would hide every system plug-in.
    if (!QFileInfo(applicationDir.absoluteFilePath(QStringLiteral("plugins"))).isDir()) {
        qDebug() << "No plugins folder beside the executable, using the system's GStreamer runtime";
        return;
    }
#endif
    // Values are relative to the application folder, and an empty one means the folder itself.
    // With /opt/viewer, GST_PLUGIN_SYSTEM_PATH becomes /opt/viewer/plugins and GTK_PATH becomes
    // /opt/viewer.
    const QHash<QString, QString> defaults = {
        {QStringLiteral("GST_PLUGIN_SYSTEM_PATH"), QStringLiteral("plugins")},
        {QStringLiteral("GST_PLUGIN_SCANNER"), QString()},
        {QStringLiteral("GTK_PATH"), QString()},
        {QStringLiteral("GIO_EXTRA_MODULES"), QString()},
    };
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QString path = it.value().isEmpty() ? applicationDir.absolutePath()
                                                  : applicationDir.absoluteFilePath(it.value());
        setEnvIfUnset(it.key(), QDir::cleanPath(path));
    }
}

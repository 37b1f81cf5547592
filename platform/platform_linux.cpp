#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>

#include <csignal>

#include <glib-unix.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>
#include <QVector>

#ifdef TAMSO_HAVE_SYSTEMD
#include <systemd/sd-login.h>
#endif

QString Platform::userName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QVector<char> buffer(size > 0 ? int(size) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found
        && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}

static bool logindSaysRemote()
{
#ifdef TAMSO_HAVE_SYSTEMD
    char *session = nullptr;
    if (sd_pid_get_session(0, &session) < 0 || !session)
        return false;
    const bool remote = sd_session_is_remote(session) > 0;
    free(session);
    return remote;
#else
    return false;
#endif
}

static bool displayForwardedOverSsh()
{
    if (qEnvironmentVariableIsEmpty("SSH_CONNECTION") && qEnvironmentVariableIsEmpty("SSH_CLIENT"))
        return false;
    // A forwarded display names a host before the colon, as in "localhost:10.0".
    const QString display = qEnvironmentVariable("DISPLAY");
    const int colon = display.indexOf(QLatin1Char(':'));
    return colon > 0 && !display.startsWith(QLatin1Char('/'));
}

bool Platform::isRemoteSession()
{
    for (const char *marker : {"XRDP_SESSION", "X2GO_SESSION", "NXSESSIONID"}) {
        if (!qEnvironmentVariableIsEmpty(marker))
            return true;
    }
    return displayForwardedOverSsh() || logindSaysRemote();
}

QString Platform::localAppData()
{
    return qEnvironmentVariable("LOCALAPPDATA");
}

QString Platform::audioSinkName()
{
    return QStringLiteral("autoaudiosink");
}

QString Platform::interfacePlatformWord()
{
    return QStringLiteral("Linux");
}

void Platform::prepareEventDispatcher()
{
    // The GLib main loop runs on a thread of its own and owns the default context;
    // Qt's GLib dispatcher would contend for that context on the GUI thread.
    qputenv("QT_NO_GLIB", "1");
}

static gboolean onTerminationSignal(gpointer)
{
    // Runs on the GLib thread; the event loop ends on the GUI thread.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    return G_SOURCE_CONTINUE;
}

void Platform::quitOnTerminationRequests()
{
    for (int signum : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signum, onTerminationSignal, nullptr);
}

// Constructs the guard the way the viewer does and reports what it sees on stdout,
// so tests can drive several instances as separate processes.
#include "single_instance/instanceguard.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int termPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(termPipe[0], &byte, 1);
    Q_UNUSED(ignored)
}

void say(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tamso"));
    // INSTANCE_PEER_NOTIFY: secondaries announce themselves, on a connection of their own.
    const int options = InstanceGuard::UserScope
        | (qEnvironmentVariableIsSet("INSTANCE_PEER_NOTIFY") ? int(InstanceGuard::NotifyOnSecondary) : 0);
    InstanceGuard guard(argc, argv, true, options, 1000);

    if (guard.isSecondary()) {
        say("secondary %u\n", guard.instanceNumber());
        const QByteArray message = QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8();
        // The same budget and exit status as the viewer's hand-over.
        const bool sent = guard.sendMessage(message, 2000);
        say("sent %s\n", sent ? "true" : "false");
        return sent ? 0 : 1;
    }
    if (!guard.isPrimary()) {
        say("standalone\n");
        return 0;
    }

    // SIGTERM ends the event loop so the guard's destructor clears the registration.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, termPipe) != 0) {
        std::perror("socketpair");
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0) {
        std::perror("sigaction");
        return 2;
    }
    QSocketNotifier terminate(termPipe[1], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &guard, &QCoreApplication::quit);

    QObject::connect(&guard, &InstanceGuard::receivedMessage, &guard,
                     [](quint32 instanceId, const QByteArray &message) {
                         say("message %u %s\n", instanceId, message.toHex().constData());
                     });
    QObject::connect(&guard, &InstanceGuard::instanceStarted, &guard, [] { say("started\n"); });

    const bool selfSend = guard.sendMessage(QByteArrayLiteral("to myself"), 100);
    say("primary %u self-send %s\n", guard.instanceNumber(), selfSend ? "true" : "false");
    const int status = guard.exec();
    say("exiting\n");
    return status;
}

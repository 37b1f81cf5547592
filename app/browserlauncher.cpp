/*
 * Hands http and https links to xdg-open in a process of its own. While a launcher exists,
 * QDesktopServices passes such links to openUrl(), which calls launch(); launch() is static and
 * needs no launcher. It prepares everything before a double fork, lets the grandchild run
 * execOpener(), and learns through a pipe whether the program really started.
 */
#include "app/browserlauncher.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const char *const schemes[] = {"http", "https"};

// The grandchild, after fork(): only async-signal-safe calls. The report pipe becomes
// descriptor 3, still closed by a good exec; a failed one writes its errno there.
[[noreturn]] void execOpener(char *const argv[], int devNull, int report, int openMax)
{
    // devNull must be 3 or higher here: dup2() of a descriptor onto itself would leave
    // close-on-exec set, and the opener would start without it.
    for (int fd = 0; fd < 3; ++fd)
        ::dup2(devNull, fd);
    // With devNull 3 and the pipe 4 and 5, 3 is first copied to 0, 1 and 2 and only then replaced
    // by 5; the other order would lose /dev/null.
    if (report != 3)
        ::dup2(report, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (::close_range(4, ~0U, 0) != 0) {
        for (int fd = 4; fd < openMax; ++fd)
            ::close(fd);
    }
    ::execv(argv[0], argv);
    // Kept at once, since write() may change errno.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(3, &error, sizeof error);
    ::_exit(127);
}

// Moves a new descriptor above the standard three, which a viewer started without them reuses.
int aboveStandard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    // -1 when the copy failed; the original is closed either way, so the caller has one descriptor
    // at most to look after.
    return moved;
}

QString systemError(const char *what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

BrowserLauncher::BrowserLauncher(QObject *parent)
    : QObject(parent)
{
    for (const char *scheme : schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

BrowserLauncher::~BrowserLauncher()
{
    // Handlers are kept per scheme, not per launcher, so this also ends the handling for a second
    // launcher.
    for (const char *scheme : schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void BrowserLauncher::openUrl(const QUrl &url)
{
    launch(url);
}

bool BrowserLauncher::launch(const QUrl &url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        qWarning() << "Cannot open " << url << " in the system browser: xdg-open is not installed";
        return false;
    }
    // All that the children need is made here: after fork() they may not allocate.
    QByteArray program = QFile::encodeName(opener);
    QByteArray target = url.toEncoded();
    char *const argv[] = {program.data(), target.data(), nullptr};
    const int openMax = static_cast<int>(::sysconf(_SC_OPEN_MAX));

    const int devNull = aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull < 0) {
        qWarning() << systemError("Cannot open /dev/null for the system browser", errno);
        return false;
    }
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) == 0) {
        report[0] = aboveStandard(report[0]);
        report[1] = aboveStandard(report[1]);
    }
    if (report[0] < 0 || report[1] < 0) {
        qWarning() << systemError("Cannot make a pipe for the system browser", errno);
        for (int fd : {devNull, report[0], report[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return false;
    }

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            execOpener(argv, devNull, report[1], openMax);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(devNull);
    ::close(report[1]);
    if (child < 0) {
        qWarning() << systemError("Cannot start the system browser", errno);
        ::close(report[0]);
        return false;
    }

    // The middle process ends at once; the opener belongs to init from then on.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    int execError = 0;
    ssize_t got;
    // Waits until the last write end closes. The parent's and the middle process's are gone by
    // now, so that is the grandchild's exec: no data means it worked, a whole int is the errno of
    // a failed one.
    do {
        got = ::read(report[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);

    // Checked before the pipe's answer: when the second fork fails the pipe ends without data too,
    // which alone would look like success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        qWarning() << "Cannot start the system browser: its launching process failed";
        return false;
    }
    if (got == sizeof execError) {
        qWarning() << systemError("Cannot start xdg-open for the system browser", execError);
        return false;
    }
    qInfo() << "Handed to the system browser: " << url;
    return true;
}

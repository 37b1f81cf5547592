#include "diagnostics/logrotation.h"

#include <QDebug>
#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString LogRotation::copyName(const QString &path, int number)
{
    return path + QLatin1Char('.') + QString::number(number);
}

#ifdef Q_OS_UNIX
namespace {
// Renames the copies from the oldest down, then the log itself. A step that fails for any
// reason but a missing file stops the shift, so no copy but the oldest is ever overwritten.
bool shiftCopies(const QString &path)
{
    for (int number = LogRotation::kKeptCopies; number >= 1; --number) {
        const QString from = number == 1 ? path : LogRotation::copyName(path, number - 1);
        const QString to = LogRotation::copyName(path, number);
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || errno == ENOENT)
            continue;
        qWarning() << "Cannot move " << from << " to " << to << ": " << strerror(errno) << ", the log goes on growing";
        return false;
    }
    return true;
}
} // namespace

bool LogRotation::moveAsideIfLarge(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // Another start of the viewer may be moving the same log right now. Whoever holds the lock
    // on the file that still has the name decides; one that finds the name moved on when it
    // gets the lock looks again at the new file, so two starts never shift the copies twice.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Not a link, and O_NONBLOCK so that a FIFO named like the log cannot hold the start.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat opened = {};
        struct stat named = {};
        const bool current = locked == 0 && ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
        bool moved = false;
        if (current && S_ISREG(opened.st_mode) && opened.st_size > kMaxSize) {
            moved = shiftCopies(path);
            if (moved)
                qDebug() << "Moved " << path << " aside to " << copyName(path, 1) << ": it was larger than " << kMaxSize
                         << " bytes";
        }
        ::close(fd);
        if (current || locked != 0)
            return moved;
    }
    return false;
}
#else
// Elsewhere an open file cannot be renamed: the log stays as it is.
bool LogRotation::moveAsideIfLarge(const QString &)
{
    return false;
}
#endif

#include "diagnostics/logfileopener.h"

#include <cstdio>

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
bool skip(const QFile *file, const char *reason)
{
    std::fprintf(stderr, "Skipping the log %s: %s\n", QFile::encodeName(file->fileName()).constData(), reason);
    std::fflush(stderr);
    return false;
}
} // namespace

#ifdef Q_OS_UNIX
bool LogFileOpener::openForAppending(QFile *file)
{
    const QByteArray name = QFile::encodeName(file->fileName());
    // Not through a link, and O_NONBLOCK so that a FIFO fails or opens at once instead of
    // waiting for a reader. A new log is the user's alone: it holds the links, tokens and all.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            return skip(file, "it is a symbolic link");
        if (errno == ENXIO)
            return skip(file, "it is a FIFO or a socket, not a regular file");
        return skip(file, std::strerror(errno));
    }
    struct stat checked = {};
    const char *problem = nullptr;
    if (::fstat(fd, &checked) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(checked.st_mode))
        problem = "it is not a regular file";
    else if (checked.st_uid != ::geteuid())
        problem = "it belongs to another user";
    // QFile opens the name once more, so that it keeps the name; the same file must come back.
    if (!problem && !file->open(QIODevice::Append | QIODevice::Text))
        problem = "it cannot be opened";
    struct stat reopened = {};
    if (!problem
        && (::fstat(file->handle(), &reopened) != 0 || reopened.st_dev != checked.st_dev
            || reopened.st_ino != checked.st_ino)) {
        file->close();
        problem = "it was replaced while it was opened";
    }
    ::close(fd);
    return problem ? skip(file, problem) : true;
}
#else
bool LogFileOpener::openForAppending(QFile *file)
{
    return file->open(QIODevice::Append | QIODevice::Text) || skip(file, "it cannot be opened");
}
#endif

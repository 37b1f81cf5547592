#include "platform/platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <glib-unix.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>
#include <QtEndian>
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
    if (getpwuid_r(geteuid(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found && found->pw_name
        && *found->pw_name)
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

QString Platform::routeInterface(quint32 ipv4)
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return QString();
    // The table writes addresses as the kernel holds them: in network byte order, read as
    // a number of this machine.
    const quint32 target = qToBigEndian(ipv4);
    constexpr quint32 routeUp = 0x1;
    QString best;
    int bestBits = -1;
    const QList<QByteArray> lines = routes.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok[3] = {};
        const quint32 destination = fields.at(1).toUInt(&ok[0], 16);
        const quint32 flags = fields.at(3).toUInt(&ok[1], 16);
        const quint32 mask = fields.at(7).toUInt(&ok[2], 16);
        if (!ok[0] || !ok[1] || !ok[2] || !(flags & routeUp) || (target & mask) != destination)
            continue;
        const int bits = qPopulationCount(mask);
        if (bits > bestBits) {
            bestBits = bits;
            best = QString::fromUtf8(fields.at(0));
        }
    }
    return best;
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

static QString systemError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Looked at without following links: a link could lead into a folder someone else controls.
static bool isPrivateFolder(const QByteArray &path, QString *error)
{
    const QString name = QFile::decodeName(path);
    struct stat info;
    if (::lstat(path.constData(), &info) != 0)
        *error = systemError(name, errno);
    else if (S_ISLNK(info.st_mode))
        *error = name + QStringLiteral(" is a symbolic link");
    else if (!S_ISDIR(info.st_mode))
        *error = name + QStringLiteral(" is not a folder");
    else if (info.st_uid != ::geteuid())
        *error = name + QStringLiteral(" belongs to user id ") + QString::number(info.st_uid);
    else if ((info.st_mode & 0777) != 0700)
        *error = name + QStringLiteral(" has mode ") + QString::number(info.st_mode & 0777, 8)
            + QStringLiteral(" instead of 700");
    else
        return true;
    return false;
}

// A folder others may write to without the sticky bit, or one another account owns, lets
// them swap what lies inside after the check.
static bool othersCannotReplace(const QByteArray &path, QString *error)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0) {
        *error = systemError(QFile::decodeName(path), errno);
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        *error = QFile::decodeName(path) + QStringLiteral(" is writable by others and not sticky");
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        *error = QFile::decodeName(path) + QStringLiteral(" belongs to user id ") + QString::number(info.st_uid);
        return false;
    }
    return true;
}

// The folders above `path`, links resolved, up to the root.
static bool ancestorsCannotBeReplaced(const QByteArray &path, QString *error)
{
    char *resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) {
        *error = systemError(QFile::decodeName(path), errno);
        return false;
    }
    QByteArray folder(resolved);
    std::free(resolved);
    forever
    {
        if (!othersCannotReplace(folder, error))
            return false;
        if (folder == "/")
            return true;
        const int slash = folder.lastIndexOf('/');
        folder.truncate(slash > 0 ? slash : 1);
    }
}

static bool makeFolder(const QByteArray &path, QString *error)
{
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    *error = systemError(QFile::decodeName(path), errno);
    return false;
}

QString Platform::privateRuntimeFolder(QString *error)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        if (!runtime.startsWith('/')) {
            *error = QStringLiteral("XDG_RUNTIME_DIR is not an absolute path");
            return QString();
        }
        return isPrivateFolder(runtime, error) ? QFile::decodeName(runtime) : QString();
    }

    // Without a session folder, one in the user's cache folder, as GLib does: in the shared
    // temporary folder another account could take our folder's name first.
    QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.startsWith('/')) {
        const QByteArray home = qgetenv("HOME");
        if (!home.startsWith('/')) {
            *error = QStringLiteral("HOME is not an absolute path");
            return QString();
        }
        cache = home + "/.cache";
    }
    const QByteArray parent = cache + "/tamso";
    const QByteArray folder = parent + "/run";
    if (!makeFolder(cache, error) || !makeFolder(parent, error) || !ancestorsCannotBeReplaced(parent, error)
        || !makeFolder(folder, error))
        return QString();
    return isPrivateFolder(folder, error) ? QFile::decodeName(folder) : QString();
}

qintptr Platform::openLockFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        *error = systemError(path, errno);
    return fd;
}

bool Platform::lockFile(qintptr handle, int timeoutMs, QString *error)
{
    // Holders keep the lock for a moment only, so a short poll beats a wait that cannot time out.
    QElapsedTimer timer;
    timer.start();
    forever
    {
        if (::flock(int(handle), LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *error = systemError(QStringLiteral("flock"), errno);
            return false;
        }
        if (timer.elapsed() >= timeoutMs) {
            *error = QStringLiteral("the lock is still held by another process after %1 ms").arg(timeoutMs);
            return false;
        }
        QThread::usleep(500 + QRandomGenerator::global()->bounded(1500));
    }
}

bool Platform::unlockFile(qintptr handle, QString *error)
{
    if (::flock(int(handle), LOCK_UN) == 0)
        return true;
    *error = systemError(QStringLiteral("flock"), errno);
    return false;
}

void Platform::closeLockFile(qintptr handle)
{
    if (handle >= 0)
        ::close(int(handle));
}

bool Platform::openSharedBlock(const QString &path, int size, SharedBlock *block, bool *fresh, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          0600);
    if (fd < 0) {
        *error = systemError(path, errno);
        return false;
    }
    const auto fail = [fd, error](const QString &why) {
        *error = why;
        ::close(fd);
        return false;
    };
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return fail(systemError(path, errno));
    if (!S_ISREG(info.st_mode))
        return fail(path + QStringLiteral(" is not a regular file"));
    if (info.st_uid != ::geteuid())
        return fail(path + QStringLiteral(" belongs to user id ") + QString::number(info.st_uid));
    // Each process holds a shared lock on the file while it has the block open, and the
    // kernel drops it with the process however it ends: whoever gets the lock exclusively
    // is alone, and what the file holds was left by processes that are gone.
    *fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!*fresh && errno != EWOULDBLOCK)
        return fail(systemError(QStringLiteral("flock"), errno));
    if (*fresh && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0 || ::fchmod(fd, 0600) != 0))
        return fail(systemError(path, errno));
    if (!*fresh && info.st_size < size)
        return fail(path + QStringLiteral(" is too small: %1 bytes").arg(info.st_size));
    // The exclusive lock is only ever taken under the lock file's lock, which the caller holds.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return fail(systemError(QStringLiteral("flock"), errno));
    void *data = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return fail(systemError(path, errno));
    block->data = data;
    block->handle = fd;
    block->size = size;
    return true;
}

void Platform::closeSharedBlock(SharedBlock *block, const QString &path, bool removeIfLast)
{
    if (block->data)
        ::munmap(block->data, size_t(block->size));
    if (block->handle >= 0) {
        // Nobody opens the file meanwhile, so one who is alone with it can take it away.
        if (removeIfLast && ::flock(int(block->handle), LOCK_EX | LOCK_NB) == 0)
            ::unlink(QFile::encodeName(path).constData());
        ::close(int(block->handle));
    }
    *block = SharedBlock();
}

namespace {

// A local socket's address holds about a hundred bytes, fewer than a path in a home folder
// may take: a longer one is reached through its folder's descriptor in /proc/self/fd.
class LocalAddress
{
public:
    LocalAddress(const QByteArray &path, QString *error)
    {
        std::memset(&m_address, 0, sizeof m_address);
        m_address.sun_family = AF_UNIX;
        QByteArray name = path;
        if (size_t(path.size()) >= sizeof m_address.sun_path) {
            const int slash = path.lastIndexOf('/');
            m_folder = ::open(path.left(qMax(slash, 1)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (m_folder < 0) {
                *error = systemError(QFile::decodeName(path), errno);
                return;
            }
            name = "/proc/self/fd/" + QByteArray::number(m_folder) + path.mid(slash);
        }
        if (size_t(name.size()) >= sizeof m_address.sun_path) {
            *error = QFile::decodeName(path) + QStringLiteral(" is too long for a local socket");
            return;
        }
        std::memcpy(m_address.sun_path, name.constData(), size_t(name.size()));
        m_valid = true;
    }
    ~LocalAddress()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }
    Q_DISABLE_COPY(LocalAddress)

    bool isValid() const { return m_valid; }
    const struct sockaddr *get() const { return reinterpret_cast<const struct sockaddr *>(&m_address); }
    static socklen_t size() { return sizeof(struct sockaddr_un); }

private:
    struct sockaddr_un m_address;
    int m_folder = -1;
    bool m_valid = false;
};

} // namespace

bool Platform::listenLocal(QLocalServer *server, const QString &path, QString *error)
{
    // Bound under a name of its own and renamed over the path: the rename replaces a dead
    // server's socket atomically, and Qt, which removes the bound name when it closes,
    // never removes the path itself.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray staging = target + '~' + QByteArray::number(::getpid());
    const LocalAddress address(staging, error);
    if (!address.isValid())
        return false;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = systemError(QStringLiteral("socket"), errno);
        return false;
    }
    ::unlink(staging.constData());
    if (::bind(fd, address.get(), LocalAddress::size()) != 0 || ::listen(fd, SOMAXCONN) != 0
        || ::rename(staging.constData(), target.constData()) != 0) {
        *error = systemError(path, errno);
        ::close(fd);
        ::unlink(staging.constData());
        return false;
    }
    if (!server->listen(qintptr(fd))) {
        *error = server->errorString();
        ::close(fd);
        ::unlink(target.constData());
        return false;
    }
    return true;
}

Platform::LocalConnection Platform::connectLocal(QLocalSocket *socket, const QString &path, QString *error)
{
    const LocalAddress address(QFile::encodeName(path), error);
    if (!address.isValid())
        return LocalConnection::NoServer;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = systemError(QStringLiteral("socket"), errno);
        return LocalConnection::Busy;
    }
    if (::connect(fd, address.get(), LocalAddress::size()) == 0) {
        if (socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite))
            return LocalConnection::Connected;
        *error = socket->errorString();
        ::close(fd);
        return LocalConnection::Busy;
    }
    const int failure = errno;
    *error = systemError(path, failure);
    ::close(fd);
    // A full queue (EAGAIN) or anything odd still counts as a server that is there.
    return failure == ECONNREFUSED || failure == ENOENT ? LocalConnection::NoServer : LocalConnection::Busy;
}

void Platform::closeLocal(QLocalServer *server, const QString &path, bool ownsPath)
{
    if (ownsPath)
        ::unlink(QFile::encodeName(path).constData());
    server->close();
}

bool Platform::peerIsSameUser(qintptr socketDescriptor, QString *error)
{
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *error = systemError(QStringLiteral("SO_PEERCRED"), errno);
        return false;
    }
    if (credentials.uid != ::geteuid()) {
        *error =
            QStringLiteral("the other end runs as user id %1 (process %2)").arg(credentials.uid).arg(credentials.pid);
        return false;
    }
    return true;
}

bool Platform::processExists(qint64 pid)
{
    // Zero and negative ids would address process groups, never one process.
    if (pid <= 0)
        return false;
    return !(::kill(pid_t(pid), 0) == -1 && errno == ESRCH);
}

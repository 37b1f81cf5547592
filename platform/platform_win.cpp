/*
 * Answers the program's system questions through Win32 and Qt. The parts that processes share rest
 * on a byte lock in a file, a named memory mapping and a named pipe; Windows lets go of each once
 * the processes holding it have ended, so a killed one leaves nothing that must be cleared first.
 * Handles travel as qintptr, with -1 for none. Functions that take `error` write to it on failure
 * without testing it, so it must point to a string.
 */
#include "platform/platform.h"

#include <windows.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtGlobal>

#include <vector>

QString Platform::userName()
{
    wchar_t buffer[257];
    DWORD size = 257;
    // On success `size` counts the terminating null too: for "user" it is 5, and 4 characters are
    // kept.
    if (GetUserNameW(buffer, &size))
        return QString::fromWCharArray(buffer, int(size) - 1);
    return qEnvironmentVariable("USERNAME");
}

bool Platform::isRemoteSession()
{
    return GetSystemMetrics(SM_REMOTESESSION) != 0;
}

QString Platform::localAppData()
{
    return qEnvironmentVariable("LOCALAPPDATA");
}

QString Platform::audioSinkName()
{
    return QStringLiteral("directsoundsink");
}

QString Platform::interfacePlatformWord()
{
    return QStringLiteral("Win");
}

QString Platform::routeInterface(quint32 ipv4)
{
    // Windows joins on the interface of its best route; the records leave it unnamed there.
    Q_UNUSED(ipv4)
    return QString();
}

void Platform::prepareEventDispatcher()
{
}

void Platform::quitOnTerminationRequests()
{
}

// Reads the calling thread's last error at the moment it runs, so it belongs right after the
// failed call: another Windows call in between, even a CloseHandle, may replace the code.
static QString systemError(const QString &what)
{
    return what + QStringLiteral(": error ") + QString::number(GetLastError());
}

QString Platform::privateRuntimeFolder(QString *error)
{
    // The profile's local folder is closed to other accounts; pipes carry their own access list.
    const QString base = localAppData();
    if (base.isEmpty()) {
        *error = QStringLiteral("LOCALAPPDATA is not set");
        return QString();
    }
    const QString folder = QDir::fromNativeSeparators(base) + QStringLiteral("/Tamso/run");
    // Also succeeds when the folder is already there, so repeated calls are fine.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create ") + folder;
        return QString();
    }
    return folder;
}

qintptr Platform::openLockFile(const QString &path, QString *error)
{
    // Both share flags are needed: without them a second process could not even open the file
    // while the first has it open. Opening excludes nobody; that is left to lockFile.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = systemError(path);
        return -1;
    }
    return reinterpret_cast<qintptr>(file);
}

// Tries for the lock without blocking and sleeps between tries, since a blocking LockFileEx on
// this handle could not time out. The time is checked after a failed try, so a timeout of 0 still
// makes one attempt. Only a lock violation is worth another try; other errors end the loop at
// once.
bool Platform::lockFile(qintptr handle, int timeoutMs, QString *error)
{
    QElapsedTimer timer;
    timer.start();
    forever
    {
        OVERLAPPED overlapped = {};
        if (LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &overlapped))
            return true;
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            *error = systemError(QStringLiteral("LockFileEx"));
            return false;
        }
        if (timer.elapsed() >= timeoutMs) {
            *error = QStringLiteral("the lock is still held by another process after %1 ms").arg(timeoutMs);
            return false;
        }
        QThread::msleep(1);
    }
}

bool Platform::unlockFile(qintptr handle, QString *error)
{
    // The zeroed offset and the length of 1 must match the range lockFile locked, or Windows
    // refuses to unlock it.
    OVERLAPPED overlapped = {};
    if (UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &overlapped))
        return true;
    *error = systemError(QStringLiteral("UnlockFileEx"));
    return false;
}

void Platform::closeLockFile(qintptr handle)
{
    if (handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool Platform::openSharedBlock(const QString &path, int size, SharedBlock *block, bool *fresh, QString *error)
{
    // A mapping of the paging file, named in the session's own namespace: it goes with its
    // last handle, even when the processes holding it were killed.
    const QString name = QStringLiteral("Local\\Tamso-") + QFileInfo(path).fileName();
    // Cleared first, because success is told apart only by the last error: a name that already
    // exists still yields a valid handle, with ERROR_ALREADY_EXISTS set. It must be read before
    // another call changes it. A new mapping backed by the paging file starts out zeroed, which is
    // what `fresh` promises.
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size),
                                        reinterpret_cast<const wchar_t *>(name.utf16()));
    if (!mapping) {
        *error = systemError(name);
        return false;
    }
    *fresh = GetLastError() != ERROR_ALREADY_EXISTS;
    void *data = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(size));
    if (!data) {
        *error = systemError(name);
        // Closed only after the message was built. Left open, the handle would keep the name
        // alive, and the next process would not see the block as fresh.
        CloseHandle(mapping);
        return false;
    }
    block->data = data;
    block->handle = reinterpret_cast<qintptr>(mapping);
    block->size = size;
    return true;
}

// Path and removal flag go unused, as there is no file to delete. Resetting the block at the end
// makes a second call harmless.
void Platform::closeSharedBlock(SharedBlock *block, const QString &, bool)
{
    if (block->data)
        UnmapViewOfFile(block->data);
    if (block->handle != -1)
        CloseHandle(reinterpret_cast<HANDLE>(block->handle));
    *block = SharedBlock();
}

bool Platform::listenLocal(QLocalServer *server, const QString &path, QString *error)
{
    // A pipe name is taken by its first instance, so a squatter makes this fail, never succeed.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The access option has to be set before this call, because it takes effect when the pipe is
    // created.
    if (server->listen(path))
        return true;
    *error = server->errorString();
    return false;
}

Platform::LocalConnection Platform::connectLocal(QLocalSocket *socket, const QString &path, QString *error)
{
    socket->connectToServer(path, QIODevice::ReadWrite);
    // The state is read straight away, with no wait for a connection that is still pending.
    switch (socket->state()) {
    case QLocalSocket::ConnectedState:
        return LocalConnection::Connected;
    case QLocalSocket::ConnectingState:
        // Every pipe instance is taken: busy, not gone.
        socket->abort();
        *error = QStringLiteral("the server is busy");
        return LocalConnection::Busy;
    default:
        break;
    }
    *error = socket->errorString();
    // Only these two errors mean that nobody listens. Anything else is reported as Busy, so an odd
    // failure is not mistaken for an absent server.
    const QLocalSocket::LocalSocketError failure = socket->error();
    return failure == QLocalSocket::ConnectionRefusedError || failure == QLocalSocket::ServerNotFoundError
        ? LocalConnection::NoServer
        : LocalConnection::Busy;
}

// A pipe's name is no file and goes with its last handle, so there is no path to remove.
void Platform::closeLocal(QLocalServer *server, const QString &, bool)
{
    server->close();
}

// Returns a TOKEN_USER followed by its SID in one buffer, empty on failure. User.Sid points into
// that same buffer, so the vector must live as long as the SID is used.
static std::vector<char> tokenUser(HANDLE process)
{
    std::vector<char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    // Expected to fail: with no buffer it only reports the size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

bool Platform::peerIsSameUser(qintptr socketDescriptor, QString *error)
{
    HANDLE pipe = reinterpret_cast<HANDLE>(socketDescriptor);
    ULONG client = 0;
    ULONG server = 0;
    if (!GetNamedPipeClientProcessId(pipe, &client) || !GetNamedPipeServerProcessId(pipe, &server)) {
        *error = systemError(QStringLiteral("pipe process id"));
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    // Works from either end of the pipe. If this process is 200, client 100 and server 200 give
    // 100; if it is 100, the same pair gives 200.
    const DWORD peer = client == self ? server : client;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, peer);
    if (!process) {
        *error = systemError(QStringLiteral("OpenProcess"));
        return false;
    }
    const std::vector<char> theirs = tokenUser(process);
    CloseHandle(process);
    const std::vector<char> ours = tokenUser(GetCurrentProcess());
    if (theirs.empty() || ours.empty()) {
        *error = systemError(QStringLiteral("token user"));
        return false;
    }
    // EqualSid compares the contents; the two pointers lie in different buffers and would never
    // match.
    if (!EqualSid(reinterpret_cast<const TOKEN_USER *>(theirs.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER *>(ours.data())->User.Sid)) {
        *error = QStringLiteral("the other end (process %1) runs as another user").arg(peer);
        return false;
    }
    return true;
}

bool Platform::processExists(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // A refusal proves that the process exists, merely closed to this account; other errors count
    // as no such process.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // decides.
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

#pragma once

#include <QString>
#include <QtGlobal>

class QLocalServer;
class QLocalSocket;

// The few operating-system facts the program needs; one implementation file per system.
class Platform
{
public:
    // The account's login name; empty when it cannot be told.
    static QString userName();
    // True inside a remote-desktop session.
    static bool isRemoteSession();
    // The per-user data folder; empty when the system has none set.
    static QString localAppData();
    // The GStreamer element that plays sound on this system.
    static QString audioSinkName();
    // The platform word of "list:" interface specifications in launch URLs.
    static QString interfacePlatformWord();
    // The interface of the route the system takes to an IPv4 address (host byte order):
    // where a join that names no interface goes. Empty when it cannot be told.
    static QString routeInterface(quint32 ipv4);
    // Called before the Qt application object exists.
    static void prepareEventDispatcher();
    // Makes the system's requests to end the program (log-out, kill) close it normally.
    static void quitOnTerminationRequests();

    // A folder only this account can enter, for the instance server and its lock: the
    // session's runtime folder where one is set, else tamso/run made in the user's cache folder.
    // Checked on every call; empty, with the reason in `error`, when it is not private.
    static QString privateRuntimeFolder(QString *error);

    // The lock that makes the single-instance decision one at a time across processes.
    // A handle is -1 when the file could not be opened.
    static qintptr openLockFile(const QString &path, QString *error);
    static bool lockFile(qintptr handle, int timeoutMs, QString *error);
    static bool unlockFile(qintptr handle, QString *error);
    static void closeLockFile(qintptr handle);

    // Memory the processes of this account share by a name in the private folder: a file
    // there mapped into memory (Windows: a named mapping of the session). Opened under the
    // lock file's lock; `fresh` says no other process has it open, and its bytes are then zero.
    struct SharedBlock
    {
        void *data = nullptr;
        qintptr handle = -1;
        int size = 0;
    };
    static bool openSharedBlock(const QString &path, int size, SharedBlock *block, bool *fresh, QString *error);
    // Unmaps the block; with `removeIfLast`, under the lock, the last process out removes its file.
    static void closeSharedBlock(SharedBlock *block, const QString &path, bool removeIfLast);

    // Makes `server` listen at `path`, replacing a stale server there in one step, so a
    // client never finds the path empty while a live server takes it over.
    static bool listenLocal(QLocalServer *server, const QString &path, QString *error);
    // What one attempt to connect to a local server found.
    enum class LocalConnection { Connected, NoServer, Busy };
    // Connects `socket` to the server at `path` without waiting; NoServer when nothing
    // listens there, Busy when one does but cannot take the connection now.
    static LocalConnection connectLocal(QLocalSocket *socket, const QString &path, QString *error);
    // Closes `server`; the path is removed only when `ownsPath`, since a successor may hold it.
    static void closeLocal(QLocalServer *server, const QString &path, bool ownsPath);
    // True when the process at the other end of a connected local socket runs as this account.
    static bool peerIsSameUser(qintptr socketDescriptor, QString *error);
    // False only when the system says no such process exists.
    static bool processExists(qint64 pid);
};

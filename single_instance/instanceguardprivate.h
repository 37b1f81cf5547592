#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>

#include "single_instance/handshakereader.h"

class InstanceGuard;
class QLocalServer;
class QLocalSocket;
class QSharedMemory;

// The shared block every instance of one key sees; native byte order, read and
// written only under the lock file's lock.
struct InstanceBlock
{
    quint8 primaryRunning;
    quint8 reserved0[3];
    quint32 secondaryCount;
    qint64 primaryProcessId;
    char primaryUserName[128];
    quint16 checksum;
    quint8 reserved1[6];
};
static_assert(sizeof(InstanceBlock) == 152, "the block layout is shared between processes");
static_assert(offsetof(InstanceBlock, secondaryCount) == 4, "block layout");
static_assert(offsetof(InstanceBlock, primaryProcessId) == 8, "block layout");
static_assert(offsetof(InstanceBlock, primaryUserName) == 16, "block layout");
static_assert(offsetof(InstanceBlock, checksum) == 144, "block layout");

// What the primary knows about one accepted connection.
struct PeerState
{
    HandshakeReader reader;
    // Set once the connection is being closed, so closing does not read it again.
    bool closing = false;
};

class InstanceGuardPrivate : public QObject
{
    Q_OBJECT
    Q_DECLARE_PUBLIC(InstanceGuard)

public:
    enum Role { Standalone, Primary, Secondary };
    // What one attempt to reach the registered primary found.
    enum class Reach { Connected, Gone, Busy, Foreign };

    explicit InstanceGuardPrivate(InstanceGuard *q);
    ~InstanceGuardPrivate() override;

    void computeServerName();
    // The whole start-up decision; false when this instance is to end at once.
    bool start(bool allowSecondary, int timeoutMs);
    static void randomPause();
    quint16 blockChecksum() const;
    void resetBlock();
    void clearRegistration();
    bool becomePrimary();
    void becomeSecondary();
    Reach reachPrimary(qint64 pid);
    Reach connectOnce();
    bool openPrimaryConnection(int timeoutMs, HandshakeReader::Kind kind);
    bool sendMessage(const QByteArray &message, int timeoutMs);
    [[noreturn]] void fatalExit();

    InstanceBlock *block() const;

    InstanceGuard *q_ptr;
    QSharedMemory *m_memory = nullptr;
    QLocalSocket *m_socket = nullptr;
    QLocalServer *m_server = nullptr;
    quint32 m_instanceNumber = 0;
    QString m_serverName;
    // The server's socket; the block's key file lies beside it.
    QString m_serverPath;
    qintptr m_lock = -1;
    int m_options = 0;
    Role m_role = Standalone;
    bool m_handshakeSent = false;
    QHash<QLocalSocket *, PeerState> m_peers;
    QStringList m_userData;

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket *socket);
    void slotClientConnectionClosed(QLocalSocket *socket);

private:
    void openBlock();
    bool lockBlock(const char *when);
    void unlockBlock(const char *when);
    QString deliver(const QByteArray &message, int timeoutMs);
    void readPeer(QLocalSocket *socket, bool answer);
    void closePeer(QLocalSocket *socket, const char *why);
};

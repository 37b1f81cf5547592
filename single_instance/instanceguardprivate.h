#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstddef>

class InstanceGuard;
class QLocalServer;
class QLocalSocket;
class QSharedMemory;

// The shared block every instance of one key sees; native byte order, read and
// written only under the shared memory's lock.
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
    enum Stage : quint8 { AwaitingHeader = 0, AwaitingBody = 1, Established = 2 };

    qint64 handshakeLength = 0;
    quint32 instanceId = 0;
    Stage stage = AwaitingHeader;
};

class InstanceGuardPrivate : public QObject
{
    Q_OBJECT
    Q_DECLARE_PUBLIC(InstanceGuard)

public:
    enum ConnectionKind : qint8 { AnnounceNew = 1, AnnounceSecondary = 2, MessageChannel = 3 };

    explicit InstanceGuardPrivate(InstanceGuard *q);
    ~InstanceGuardPrivate() override;

    void computeServerName();
    static void randomPause();
    quint16 blockChecksum() const;
    void resetBlock();
    bool registeredPrimaryAlive(int timeoutMs) const;
    void becomePrimary();
    void becomeSecondary(int timeoutMs);
    bool openPrimaryConnection(int timeoutMs, ConnectionKind kind);
    bool sendMessage(const QByteArray &message, int timeoutMs);
    [[noreturn]] void fatalExit();

    InstanceBlock *block() const;

    InstanceGuard *q_ptr;
    QSharedMemory *m_memory = nullptr;
    QLocalSocket *m_socket = nullptr;
    QLocalServer *m_server = nullptr;
    quint32 m_instanceNumber = 0;
    QString m_serverName;
    int m_options = 0;
    QHash<QLocalSocket *, PeerState> m_peers;
    QStringList m_userData;

public slots:
    void slotConnectionEstablished();
    void slotDataAvailable(QLocalSocket *socket, quint32 instanceId);
    void slotClientConnectionClosed(QLocalSocket *socket, quint32 instanceId);

private:
    void readHandshakeHeader(QLocalSocket *socket);
    void readHandshakeBody(QLocalSocket *socket);
};

#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "single_instance/handshakereader.h"

class QLocalServer;
class QLocalSocket;

// What the primary knows about one accepted connection.
struct PeerState
{
    HandshakeReader reader;
    // A held message waiting for its sender's commit.
    QByteArray held;
    // Set once the connection is being closed, so closing does not read it again.
    bool closing = false;
};

// The primary's server: accepts the user's later starts and turns what they send into signals.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    InstanceServer(const QByteArray &serverName, bool notifyOnSecondary, QObject *parent = nullptr);
    ~InstanceServer() override;

    // False, logged, when nothing listens at `path`.
    bool listen(const QString &path);
    // Stops serving without a further signal; the path goes only when `ownsPath`.
    void close(bool ownsPath);

signals:
    void instanceStarted();
    void receivedMessage(quint32 instanceId, QByteArray message);

private:
    void acceptConnections();
    void readAvailable(QLocalSocket *socket);
    void readClosing(QLocalSocket *socket);
    void readPeer(QLocalSocket *socket, bool answer);
    void closePeer(QLocalSocket *socket, const char *why);
    void forgetPeers();

    QLocalServer *m_server = nullptr;
    QString m_path;
    QByteArray m_serverName;
    QHash<QLocalSocket *, PeerState> m_peers;
    bool m_notifyOnSecondary = false;
};

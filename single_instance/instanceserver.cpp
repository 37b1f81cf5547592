/*
 * Serves the primary's end of the local socket: it admits connections of the same user, feeds
 * their bytes to one reader per peer and turns the verdicts into signals, answers or a closed
 * connection. Arriving bytes go through readAvailable() and the last ones through readClosing(),
 * and both lead to readPeer(). The table of peers is the shared state; an entry lives until its
 * socket is destroyed or forgetPeers() clears the table.
 */
#include "single_instance/instanceserver.h"

#include "platform/platform.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtDebug>

namespace {

// A peer that has not introduced itself by then is not one of ours.
constexpr int kHandshakeTimeoutMs = 5000;

} // namespace

InstanceServer::InstanceServer(const QByteArray &serverName, bool notifyOnSecondary, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_serverName(serverName)
    , m_notifyOnSecondary(notifyOnSecondary)
{
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

InstanceServer::~InstanceServer()
{
    forgetPeers();
}

bool InstanceServer::listen(const QString &path)
{
    QString error;
    if (!Platform::listenLocal(m_server, path, &error)) {
        qCritical() << "InstanceGuard: Unable to listen for other instances, running without an instance server:"
                    << error;
        return false;
    }
    m_path = path;
    return true;
}

void InstanceServer::close(bool ownsPath)
{
    forgetPeers();
    Platform::closeLocal(m_server, m_path, ownsPath);
}

// Only the links to this object are cut; the sockets keep their own deleteLater() on
// disconnection. A handshake timer still running finds no entry and does nothing.
void InstanceServer::forgetPeers()
{
    // The public object may be half destroyed already; closing sockets must not reach it.
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_peers.clear();
}

void InstanceServer::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        QString error;
        if (!Platform::peerIsSameUser(socket->socketDescriptor(), &error)) {
            qWarning() << "InstanceGuard: Refused a connection:" << error;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Entered before the connections are made, since the handlers work on this entry.
        m_peers.insert(socket, PeerState {HandshakeReader(m_serverName), QByteArray(), false});
        // The slot has to run inside the signal, while the last bytes can still be read from the
        // socket.
        connect(
            socket, &QLocalSocket::aboutToClose, this, [this, socket] { readClosing(socket); }, Qt::DirectConnection);
        connect(socket, &QLocalSocket::disconnected, socket, &QLocalSocket::deleteLater);
        connect(
            socket, &QObject::destroyed, this, [this, socket] { m_peers.remove(socket); }, Qt::DirectConnection);
        connect(
            socket, &QLocalSocket::readyRead, this, [this, socket] { readAvailable(socket); }, Qt::DirectConnection);
        // The socket is the timer's context, so the call is dropped if the socket goes first.
        QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
            const auto it = m_peers.constFind(socket);
            if (it != m_peers.cend() && !it->reader.isEstablished())
                closePeer(socket, "no handshake in time");
        });
    }
}

void InstanceServer::readAvailable(QLocalSocket *socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    it->reader.append(socket->readAll());
    readPeer(socket, true);
}

void InstanceServer::readClosing(QLocalSocket *socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    // Set before reading, so that a rejection inside readPeer() does not close a socket that is
    // already closing.
    it->closing = true;
    // Whole messages that came with the end still count; nobody is left to answer.
    it->reader.append(socket->readAll());
    readPeer(socket, false);
    const auto peer = m_peers.constFind(socket);
    if (peer == m_peers.cend())
        return;
    // Its sender told its user the hand-over failed; showing it now would make that untrue.
    if (peer->reader.isHolding())
        qWarning() << "InstanceGuard: Dropped the message of instance" << peer->reader.instanceId()
                   << "that its sender withdrew before confirming it.";
    // A rejected peer has nothing pending here, as reject() empties the buffer.
    if (peer->reader.pendingBytes() > 0)
        qDebug() << "InstanceGuard: Dropped" << peer->reader.pendingBytes() << "bytes of an unfinished message.";
}

void InstanceServer::readPeer(QLocalSocket *socket, bool answer)
{
    forever
    {
        // Looked up afresh each time: a receiver may have changed the table.
        const auto it = m_peers.find(socket);
        if (it == m_peers.end())
            return;
        HandshakeReader &reader = it->reader;
        switch (reader.next()) {
        case HandshakeReader::NeedMore:
            return;
        case HandshakeReader::Accepted:
            // The two message kinds raise no signal at the handshake, only once a message is
            // through.
            if (reader.kind() == HandshakeReader::AnnounceNew
                || (reader.kind() == HandshakeReader::AnnounceSecondary && m_notifyOnSecondary))
                emit instanceStarted();
            break;
        case HandshakeReader::MessageReady: {
            const quint32 instanceId = reader.instanceId();
            QByteArray message = reader.takeMessage();
            // The reader has already moved to its waiting stage, so this tells a held message from
            // a plain one. A held "abc" is stored and answered with 0x06, and only the byte 0x04
            // after it gets the message emitted.
            if (reader.isHolding())
                it->held = std::move(message);
            else
                emit receivedMessage(instanceId, message);
            if (answer)
                socket->write(&HandshakeReader::kMessageAck, 1);
            break;
        }
        case HandshakeReader::Committed: {
            // Taken out before the signal, because a receiver may change the table and leave the
            // iterator invalid.
            const QByteArray message = std::move(it->held);
            it->held.clear();
            emit receivedMessage(reader.instanceId(), message);
            break;
        }
        case HandshakeReader::Rejected:
            closePeer(socket, reader.rejection());
            return;
        }
    }
}

void InstanceServer::closePeer(QLocalSocket *socket, const char *why)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    // Set before close(), which emits aboutToClose: readClosing() would otherwise go on reading
    // from a refused peer. The entry stays in the table until the socket, deleted after it
    // disconnects, is destroyed.
    it->closing = true;
    qDebug() << "InstanceGuard: Closing a connection:" << why;
    socket->close();
}

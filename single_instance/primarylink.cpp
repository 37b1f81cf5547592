#include "single_instance/primarylink.h"

#include "platform/platform.h"
#include "single_instance/instanceguardprivate.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QtDebug>

namespace {

int remainingMs(const QElapsedTimer &timer, int timeoutMs)
{
    return int(qMax<qint64>(timeoutMs - timer.elapsed(), 0));
}

} // namespace

PrimaryLink::PrimaryLink(const QString &serverPath, const QByteArray &serverName)
    : m_socket(new QLocalSocket())
    , m_serverPath(serverPath)
    , m_serverName(serverName)
{
}

PrimaryLink::~PrimaryLink()
{
    m_socket->close();
}

PrimaryLink::Reach PrimaryLink::reach(qint64 pid)
{
    if (!Platform::processExists(pid)) {
        qWarning() << "InstanceGuard: The registered primary instance" << pid << "no longer exists.";
        return Reach::Gone;
    }
    // A live process may be someone who got the id, or a primary whose server is gone:
    // only a refusing socket says so. A full queue or a stopped primary still counts as alive.
    const Reach reach = connectOnce();
    if (reach == Reach::Gone)
        qWarning() << "InstanceGuard: The registered primary instance" << pid << "cannot be reached:" << m_error;
    return reach;
}

PrimaryLink::Reach PrimaryLink::connectOnce()
{
    m_socket->abort();
    m_handshakeSent = false;
    switch (Platform::connectLocal(m_socket.get(), m_serverPath, &m_error)) {
    case Platform::LocalConnection::Connected:
        break;
    case Platform::LocalConnection::NoServer:
        return Reach::Gone;
    case Platform::LocalConnection::Busy:
        return Reach::Busy;
    }
    if (Platform::peerIsSameUser(m_socket->socketDescriptor(), &m_error))
        return Reach::Connected;
    qCritical() << "InstanceGuard: Not talking to the instance server at" << m_serverPath << ":" << m_error;
    m_socket->abort();
    return Reach::Foreign;
}

bool PrimaryLink::open(int timeoutMs, HandshakeReader::Kind kind)
{
    QElapsedTimer timer;
    timer.start();
    // A connection introduced as another kind would not hold messages: a fresh one.
    if (m_handshakeSent && m_kind != kind)
        m_socket->abort();
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        forever
        {
            const Reach reach = connectOnce();
            if (reach == Reach::Connected)
                break;
            if (reach == Reach::Foreign || remainingMs(timer, timeoutMs) == 0)
                return false;
            InstanceGuardPrivate::randomPause();
        }
    }
    if (m_handshakeSent)
        return true;
    m_socket->write(HandshakeReader::encodeHandshake(m_serverName, kind, m_instanceNumber));
    m_kind = kind;
    m_handshakeSent = m_socket->waitForBytesWritten(remainingMs(timer, timeoutMs));
    return m_handshakeSent;
}

QString PrimaryLink::deliver(const QByteArray &message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    if (!open(timeoutMs, HandshakeReader::HeldMessageChannel))
        return QStringLiteral("no connection: ") + (m_socket->isOpen() ? m_socket->errorString() : m_error);
    m_socket->write(HandshakeReader::encodeMessage(message));
    if (!m_socket->waitForBytesWritten(remainingMs(timer, timeoutMs)))
        return QStringLiteral("not written: ") + m_socket->errorString();
    // Written is not received: the primary answers each whole message.
    while (m_socket->bytesAvailable() < 1) {
        if (!m_socket->waitForReadyRead(remainingMs(timer, timeoutMs)))
            return QStringLiteral("no answer: ") + m_socket->errorString();
    }
    char answer = 0;
    if (!m_socket->getChar(&answer) || answer != HandshakeReader::kMessageAck)
        return QStringLiteral("unexpected answer");
    // The primary holds the message until this byte comes and drops it when the connection
    // ends first, so the byte reaching the system is the hand-over, however late it is.
    m_socket->putChar(HandshakeReader::kMessageCommit);
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        return QStringLiteral("not committed: ") + m_socket->errorString();
    return QString();
}

bool PrimaryLink::send(const QByteArray &message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    forever
    {
        const QString failure = deliver(message, remainingMs(timer, timeoutMs));
        if (failure.isEmpty())
            return true;
        if (timer.elapsed() >= timeoutMs) {
            qWarning() << "InstanceGuard: Unable to hand the message over to the primary instance within" << timeoutMs
                       << "ms:" << failure;
            return false;
        }
        // A fresh connection, since the primary may have dropped this one or been replaced.
        m_socket->abort();
        InstanceGuardPrivate::randomPause();
    }
}

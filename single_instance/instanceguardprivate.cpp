#include "single_instance/instanceguardprivate.h"

#include "platform/platform.h"
#include "single_instance/instanceguard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <signal.h>
#include <sys/types.h>
#endif

Q_DECLARE_METATYPE(QLocalSocket *)

namespace {

// Header of a handshake: the body length as a signed 64-bit integer.
constexpr qint64 kHeaderLength = 8;
// Smallest body: empty name (4-byte length), kind, instance number, checksum.
constexpr qint64 kMinBodyLength = 4 + 1 + 4 + 2;
// A valid body is a few dozen bytes; anything near this is not one of ours.
constexpr qint64 kMaxBodyLength = 64 * 1024;
constexpr int kStreamVersion = QDataStream::Qt_5_6;

quint16 checksumOf(const char *data, int length)
{
    return qChecksum(data, uint(length), Qt::ChecksumIso3309);
}

// A segment can outlive the primary that registered in it (a crash on systems where
// shared memory persists), so the registration alone does not prove a primary.
bool processExists(qint64 pid)
{
    // Zero and negative ids would address process groups, never a registered primary.
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    return !(::kill(pid_t(pid), 0) == -1 && errno == ESRCH);
#endif
}

// QLocalServer::close() unlinks the socket path. After a takeover that path is the
// successor's, so it is moved aside for the moment of closing; the shared lock keeps
// new starts from probing it meanwhile, and senders retry within their time-out.
void closeServer(QLocalServer *server, bool pathIsOurs)
{
#ifdef Q_OS_UNIX
    const QString path = server->fullServerName();
    if (!pathIsOurs && !path.isEmpty()) {
        const QString aside = path + QLatin1String(".closing-") + QString::number(QCoreApplication::applicationPid());
        if (QFile::rename(path, aside)) {
            server->close();
            if (!QFile::rename(aside, path))
                qWarning() << "InstanceGuard: Unable to restore the server path" << path;
            return;
        }
    }
#else
    Q_UNUSED(pathIsOurs)
#endif
    server->close();
}

} // namespace

InstanceGuardPrivate::InstanceGuardPrivate(InstanceGuard *q)
    : q_ptr(q)
{
    qRegisterMetaType<QLocalSocket *>("QLocalSocket*");
}

InstanceGuardPrivate::~InstanceGuardPrivate()
{
    if (m_socket) {
        m_socket->close();
        delete m_socket;
        m_socket = nullptr;
    }
    if (!m_memory)
        return;

    m_memory->lock();
    if (m_server) {
        // The public object is already half destroyed; closing sockets must not reach it.
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
            disconnect(it.key(), nullptr, this, nullptr);
        InstanceBlock *b = block();
        // A later start may have taken over while we were unreachable; its registration
        // and its server path are not ours to clear.
        const bool registered = b && b->primaryProcessId == QCoreApplication::applicationPid();
        closeServer(m_server, registered);
        delete m_server;
        m_server = nullptr;
        if (registered) {
            b->primaryRunning = 0;
            b->primaryProcessId = -1;
            b->primaryUserName[0] = '\0';
            b->checksum = blockChecksum();
        }
    }
    m_memory->unlock();
    delete m_memory;
    m_memory = nullptr;
}

InstanceBlock *InstanceGuardPrivate::block() const
{
    return m_memory ? static_cast<InstanceBlock *>(m_memory->data()) : nullptr;
}

void InstanceGuardPrivate::computeServerName()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayLiteral("InstanceGuard"));
    hash.addData(QCoreApplication::applicationName().toUtf8());
    hash.addData(QCoreApplication::organizationName().toUtf8());
    hash.addData(QCoreApplication::organizationDomain().toUtf8());
    if (!m_userData.isEmpty())
        hash.addData(m_userData.join(QString()).toUtf8());
    if (!(m_options & InstanceGuard::KeyWithoutVersion))
        hash.addData(QCoreApplication::applicationVersion().toUtf8());
    if (!(m_options & InstanceGuard::KeyWithoutPath))
        hash.addData(QCoreApplication::applicationFilePath().toLower().toUtf8());
    if (m_options & InstanceGuard::UserScope)
        hash.addData(Platform::userName().toUtf8());
    // The key also names a file, so the one Base64 character that separates paths goes.
    m_serverName = QString::fromLatin1(hash.result().toBase64().replace('/', '_'));
}

void InstanceGuardPrivate::randomPause()
{
    const quint64 r = QRandomGenerator::global()->generate();
    QThread::msleep(8 + ((r * 10) >> 32));
}

quint16 InstanceGuardPrivate::blockChecksum() const
{
    return checksumOf(static_cast<const char *>(m_memory->constData()),
                      int(offsetof(InstanceBlock, checksum)));
}

void InstanceGuardPrivate::resetBlock()
{
    InstanceBlock *b = block();
    b->primaryRunning = 0;
    b->secondaryCount = 0;
    b->primaryProcessId = -1;
    b->primaryUserName[0] = '\0';
    b->checksum = blockChecksum();
}

bool InstanceGuardPrivate::registeredPrimaryAlive(int timeoutMs) const
{
    const qint64 pid = block()->primaryProcessId;
    if (!processExists(pid)) {
        qWarning() << "InstanceGuard: The registered primary instance" << pid << "no longer exists.";
        return false;
    }
    // A live process may still be someone else who got the id, or a primary whose
    // server is gone; only a connection shows that messages would arrive.
    QLocalSocket probe;
    probe.connectToServer(m_serverName);
    const bool reached = probe.state() == QLocalSocket::ConnectedState
        || probe.waitForConnected(qMax(timeoutMs, 0));
    if (!reached)
        qWarning() << "InstanceGuard: The registered primary instance" << pid
                   << "cannot be reached:" << probe.errorString();
    probe.abort();
    return reached;
}

void InstanceGuardPrivate::becomePrimary()
{
    InstanceBlock *b = block();
    b->primaryRunning = 1;
    b->primaryProcessId = QCoreApplication::applicationPid();
    const QByteArray user = Platform::userName().toUtf8();
    qstrncpy(b->primaryUserName, user.constData(), sizeof(b->primaryUserName));
    b->checksum = blockChecksum();
    m_instanceNumber = 0;

    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(m_options & InstanceGuard::UserScope ? QLocalServer::UserAccessOption
                                                                    : QLocalServer::WorldAccessOption);
    if (!m_server->listen(m_serverName))
        qWarning() << "InstanceGuard: Unable to listen for other instances:" << m_server->errorString();
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuardPrivate::slotConnectionEstablished);
}

void InstanceGuardPrivate::becomeSecondary(int timeoutMs)
{
    InstanceBlock *b = block();
    b->secondaryCount += 1;
    b->checksum = blockChecksum();
    m_instanceNumber = b->secondaryCount;
    if (m_options & InstanceGuard::NotifyOnSecondary)
        openPrimaryConnection(timeoutMs, AnnounceSecondary);
}

bool InstanceGuardPrivate::openPrimaryConnection(int timeoutMs, ConnectionKind kind)
{
    QElapsedTimer timer;
    timer.start();
    if (!m_socket)
        m_socket = new QLocalSocket();
    if (m_socket->state() == QLocalSocket::ConnectedState)
        return true;

    const auto remaining = [&timer, timeoutMs] { return int(qMax<qint64>(timeoutMs - timer.elapsed(), 0)); };
    forever {
        randomPause();
        if (m_socket->state() != QLocalSocket::ConnectingState)
            m_socket->connectToServer(m_serverName, QIODevice::ReadWrite);
        if (m_socket->state() == QLocalSocket::ConnectingState)
            m_socket->waitForConnected(remaining());
        if (m_socket->state() == QLocalSocket::ConnectedState)
            break;
        if (timer.elapsed() >= timeoutMs)
            return false;
    }

    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << m_serverName.toLatin1() << qint8(kind) << qint32(m_instanceNumber);
        out << checksumOf(body.constData(), body.size());
    }
    QByteArray header;
    {
        QDataStream out(&header, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << qint64(body.size());
    }
    m_socket->write(header);
    m_socket->write(body);
    const bool written = m_socket->waitForBytesWritten(remaining());
    m_socket->flush();
    return written;
}

bool InstanceGuardPrivate::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (m_server)
        return false;
    if (!openPrimaryConnection(timeoutMs, MessageChannel))
        return false;
    m_socket->write(message);
    const bool written = m_socket->waitForBytesWritten(timeoutMs);
    m_socket->flush();
    return written;
}

void InstanceGuardPrivate::fatalExit()
{
    qCritical() << "InstanceGuard:" << int(m_memory ? m_memory->error() : QSharedMemory::NoError)
                << (m_memory ? m_memory->errorString() : QString());
    q_ptr->m_d = nullptr;
    delete this;
    std::exit(EXIT_FAILURE);
}

void InstanceGuardPrivate::slotConnectionEstablished()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        m_peers.insert(socket, PeerState());
        connect(socket, &QLocalSocket::aboutToClose, this, [this, socket] {
            slotClientConnectionClosed(socket, m_peers.value(socket).instanceId);
        }, Qt::DirectConnection);
        connect(socket, &QLocalSocket::disconnected, socket, &QLocalSocket::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_peers.remove(socket); },
                Qt::DirectConnection);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const auto it = m_peers.constFind(socket);
            if (it == m_peers.cend())
                return;
            switch (it->stage) {
            case PeerState::AwaitingHeader:
                readHandshakeHeader(socket);
                break;
            case PeerState::AwaitingBody:
                readHandshakeBody(socket);
                break;
            case PeerState::Established:
                slotDataAvailable(socket, it->instanceId);
                break;
            }
        }, Qt::DirectConnection);
    }
}

void InstanceGuardPrivate::readHandshakeHeader(QLocalSocket *socket)
{
    if (!m_peers.contains(socket) || socket->bytesAvailable() < kHeaderLength)
        return;
    qint64 length = 0;
    QDataStream in(socket);
    in.setVersion(kStreamVersion);
    in >> length;
    // Waiting for a body that can never be valid would hold the connection forever.
    if (in.status() != QDataStream::Ok || length < kMinBodyLength || length > kMaxBodyLength) {
        socket->close();
        return;
    }
    PeerState &peer = m_peers[socket];
    peer.handshakeLength = length;
    peer.stage = PeerState::AwaitingBody;
    if (socket->bytesAvailable() >= length)
        readHandshakeBody(socket);
}

void InstanceGuardPrivate::readHandshakeBody(QLocalSocket *socket)
{
    const auto it = m_peers.constFind(socket);
    if (it == m_peers.cend() || socket->bytesAvailable() < it->handshakeLength)
        return;
    const QByteArray body = socket->read(it->handshakeLength);

    QByteArray name;
    qint8 kind = 0;
    qint32 instanceId = 0;
    quint16 received = 0;
    QDataStream in(body);
    in.setVersion(kStreamVersion);
    in >> name >> kind >> instanceId >> received;
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        socket->close();
        return;
    }
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    if (QString::fromLatin1(name) != m_serverName
        || checksumOf(body.constData(), body.size() - 2) != received) {
        socket->close();
        return;
    }

    PeerState &peer = m_peers[socket];
    peer.instanceId = quint32(instanceId);
    peer.stage = PeerState::Established;
    if (kind == AnnounceNew || (kind == AnnounceSecondary && (m_options & InstanceGuard::NotifyOnSecondary)))
        emit q_ptr->instanceStarted();
    if (socket->bytesAvailable() > 0)
        slotDataAvailable(socket, quint32(instanceId));
}

void InstanceGuardPrivate::slotDataAvailable(QLocalSocket *socket, quint32 instanceId)
{
    emit q_ptr->receivedMessage(instanceId, socket->readAll());
}

void InstanceGuardPrivate::slotClientConnectionClosed(QLocalSocket *socket, quint32 instanceId)
{
    // Whatever an unfinished handshake left behind is not a message.
    const auto it = m_peers.constFind(socket);
    if (it == m_peers.cend() || it->stage != PeerState::Established)
        return;
    if (socket->bytesAvailable() > 0)
        emit q_ptr->receivedMessage(instanceId, socket->readAll());
}

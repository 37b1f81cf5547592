#include "single_instance/instanceguardprivate.h"

#include "platform/platform.h"
#include "single_instance/instanceguard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSharedMemory>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <cstdlib>

Q_DECLARE_METATYPE(QLocalSocket *)

namespace {

// Holders keep the lock only while they read and write the block.
constexpr int kLockTimeoutMs = 5000;
// A peer that has not introduced itself by then is not one of ours.
constexpr int kHandshakeTimeoutMs = 5000;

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
    if (m_memory) {
        const bool locked = lockBlock("at the end");
        if (m_server) {
            // The public object is already half destroyed; closing sockets must not reach it.
            for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
                disconnect(it.key(), nullptr, this, nullptr);
            InstanceBlock *b = block();
            // A later start may have taken over while we were unreachable; its registration
            // and its server path are not ours to clear.
            const bool registered = b && b->primaryRunning && b->primaryProcessId == QCoreApplication::applicationPid();
            Platform::closeLocal(m_server, m_serverPath, registered);
            delete m_server;
            m_server = nullptr;
            if (registered)
                clearRegistration();
        }
        // Detaching is serialised too: the last one out removes the segment.
        delete m_memory;
        m_memory = nullptr;
        if (locked)
            unlockBlock("at the end");
    }
    Platform::closeLockFile(m_lock);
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

bool InstanceGuardPrivate::start(bool allowSecondary, int timeoutMs)
{
    QString error;
    const QString folder = Platform::privateRuntimeFolder(&error);
    if (folder.isEmpty()) {
        // Another account could otherwise hear what later starts hand over.
        qCritical() << "InstanceGuard: No private folder for the instance server, running on its own:" << error;
        return true;
    }
    m_serverPath = folder + QLatin1Char('/') + m_serverName;
    // One lock for all of the user's keys: it is held for moments only, and a lock file can
    // never be removed safely, so one per key would pile up.
    m_lock = Platform::openLockFile(folder + QLatin1String("/tamso-instances.lock"), &error);
    if (m_lock == -1) {
        qCritical() << "InstanceGuard: Unable to open the lock file:" << error;
        fatalExit();
    }

    // Instances started together would otherwise meet the lock at the same moment.
    randomPause();
    if (!lockBlock("at start"))
        fatalExit();
    openBlock();

    // The lock is held only while the block is read and written, never while the
    // registered primary is probed: a busy primary must not stall every other start.
    forever
    {
        if (blockChecksum() != block()->checksum) {
            qWarning() << "InstanceGuard: Shared memory block is inconsistent. Assuming primary instance failure.";
            resetBlock();
        }
        if (!block()->primaryRunning) {
            becomePrimary();
            unlockBlock("after primary start");
            return true;
        }
        const qint64 pid = block()->primaryProcessId;
        unlockBlock("for the probe");
        const Reach reach = reachPrimary(pid);
        if (!lockBlock("after the probe"))
            fatalExit();
        // Someone else decided in between: look at their result.
        if (!block()->primaryRunning || block()->primaryProcessId != pid)
            continue;
        if (reach == Reach::Gone) {
            qWarning() << "InstanceGuard: Taking over as primary instance.";
            resetBlock();
            continue;
        }
        if (reach == Reach::Foreign) {
            unlockBlock("after meeting a foreign server");
            return true;
        }
        break;
    }

    if (!allowSecondary) {
        unlockBlock("at end of execution");
        openPrimaryConnection(timeoutMs, HandshakeReader::AnnounceNew);
        return false;
    }
    becomeSecondary();
    unlockBlock("after secondary start");
    if (m_options & InstanceGuard::NotifyOnSecondary)
        openPrimaryConnection(timeoutMs, HandshakeReader::AnnounceSecondary);
    return true;
}

void InstanceGuardPrivate::openBlock()
{
    // A native key keeps the key file in the private folder and leaves out Qt's semaphore,
    // which create() would reset under another process; the lock file serialises instead.
    // Each try gets an object of its own, since a failed call leaves its error behind.
    const QString key = m_serverPath + QLatin1String(".block");
    m_memory = new QSharedMemory();
    m_memory->setNativeKey(key);
    if (m_memory->create(int(sizeof(InstanceBlock)), QSharedMemory::ReadWrite)) {
        resetBlock();
        return;
    }
    if (m_memory->error() != QSharedMemory::AlreadyExists) {
        qCritical() << "InstanceGuard: Unable to create block.";
        fatalExit();
    }
    delete m_memory;
    m_memory = new QSharedMemory();
    m_memory->setNativeKey(key);
    if (!m_memory->attach(QSharedMemory::ReadWrite)) {
        qCritical() << "InstanceGuard: Unable to attach to shared memory block.";
        fatalExit();
    }
    if (m_memory->size() < int(sizeof(InstanceBlock))) {
        qCritical() << "InstanceGuard: The shared memory block is too small:" << m_memory->size();
        fatalExit();
    }
}

bool InstanceGuardPrivate::lockBlock(const char *when)
{
    QString error;
    if (Platform::lockFile(m_lock, kLockTimeoutMs, &error))
        return true;
    qCritical() << "InstanceGuard: Unable to lock the instance block" << when << ":" << error;
    return false;
}

void InstanceGuardPrivate::unlockBlock(const char *when)
{
    QString error;
    if (!Platform::unlockFile(m_lock, &error))
        qDebug() << "InstanceGuard: Unable to unlock the instance block" << when << ":" << error;
}

void InstanceGuardPrivate::randomPause()
{
    const quint64 r = QRandomGenerator::global()->generate();
    QThread::msleep(8 + ((r * 10) >> 32));
}

quint16 InstanceGuardPrivate::blockChecksum() const
{
    return qChecksum(static_cast<const char *>(m_memory->constData()), uint(offsetof(InstanceBlock, checksum)),
                     Qt::ChecksumIso3309);
}

void InstanceGuardPrivate::clearRegistration()
{
    InstanceBlock *b = block();
    b->primaryRunning = 0;
    b->primaryProcessId = -1;
    b->primaryUserName[0] = '\0';
    b->checksum = blockChecksum();
}

void InstanceGuardPrivate::resetBlock()
{
    block()->secondaryCount = 0;
    clearRegistration();
}

InstanceGuardPrivate::Reach InstanceGuardPrivate::reachPrimary(qint64 pid)
{
    if (!Platform::processExists(pid)) {
        qWarning() << "InstanceGuard: The registered primary instance" << pid << "no longer exists.";
        return Reach::Gone;
    }
    // A live process may be someone who got the id, or a primary whose server is gone:
    // only a refusing socket says so. A full queue or a stopped primary still counts as alive.
    const Reach reach = connectOnce();
    if (reach == Reach::Gone)
        qWarning() << "InstanceGuard: The registered primary instance" << pid
                   << "cannot be reached:" << m_socket->errorString();
    return reach;
}

InstanceGuardPrivate::Reach InstanceGuardPrivate::connectOnce()
{
    if (!m_socket)
        m_socket = new QLocalSocket();
    m_socket->abort();
    m_handshakeSent = false;
    m_socket->connectToServer(m_serverPath, QIODevice::ReadWrite);
    switch (m_socket->state()) {
    case QLocalSocket::ConnectedState: {
        QString error;
        if (Platform::peerIsSameUser(m_socket->socketDescriptor(), &error))
            return Reach::Connected;
        qCritical() << "InstanceGuard: Not talking to the instance server at" << m_serverPath << ":" << error;
        m_socket->abort();
        return Reach::Foreign;
    }
    case QLocalSocket::ConnectingState:
        // The server's queue is full: busy, not gone.
        m_socket->abort();
        return Reach::Busy;
    default:
        break;
    }
    const QLocalSocket::LocalSocketError error = m_socket->error();
    return error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError ? Reach::Gone
                                                                                                       : Reach::Busy;
}

bool InstanceGuardPrivate::becomePrimary()
{
    // Listening comes before the registration, so whoever sees the registration finds the server.
    m_server = new QLocalServer(this);
    QString error;
    if (!Platform::listenLocal(m_server, m_serverPath, &error)) {
        qCritical() << "InstanceGuard: Unable to listen for other instances, running without an instance server:"
                    << error;
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuardPrivate::slotConnectionEstablished);

    InstanceBlock *b = block();
    b->primaryRunning = 1;
    b->primaryProcessId = QCoreApplication::applicationPid();
    const QByteArray user = Platform::userName().toUtf8();
    qstrncpy(b->primaryUserName, user.constData(), sizeof(b->primaryUserName));
    b->checksum = blockChecksum();
    m_instanceNumber = 0;
    m_role = Primary;
    return true;
}

void InstanceGuardPrivate::becomeSecondary()
{
    InstanceBlock *b = block();
    b->secondaryCount += 1;
    b->checksum = blockChecksum();
    m_instanceNumber = b->secondaryCount;
    m_role = Secondary;
}

bool InstanceGuardPrivate::openPrimaryConnection(int timeoutMs, HandshakeReader::Kind kind)
{
    QElapsedTimer timer;
    timer.start();
    const auto remaining = [&timer, timeoutMs] { return int(qMax<qint64>(timeoutMs - timer.elapsed(), 0)); };
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState) {
        forever
        {
            const Reach reach = connectOnce();
            if (reach == Reach::Connected)
                break;
            if (reach == Reach::Foreign || remaining() == 0)
                return false;
            randomPause();
        }
    }
    if (m_handshakeSent)
        return true;
    m_socket->write(HandshakeReader::encodeHandshake(m_serverName.toLatin1(), kind, m_instanceNumber));
    m_handshakeSent = m_socket->waitForBytesWritten(remaining());
    return m_handshakeSent;
}

QString InstanceGuardPrivate::deliver(const QByteArray &message, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const auto remaining = [&timer, timeoutMs] { return int(qMax<qint64>(timeoutMs - timer.elapsed(), 0)); };
    if (!openPrimaryConnection(timeoutMs, HandshakeReader::MessageChannel))
        return QStringLiteral("no connection: ") + m_socket->errorString();
    m_socket->write(HandshakeReader::encodeMessage(message));
    if (!m_socket->waitForBytesWritten(remaining()))
        return QStringLiteral("not written: ") + m_socket->errorString();
    // Written is not received: the primary answers each whole message.
    while (m_socket->bytesAvailable() < 1) {
        if (!m_socket->waitForReadyRead(remaining()))
            return QStringLiteral("no answer: ") + m_socket->errorString();
    }
    char answer = 0;
    if (!m_socket->getChar(&answer) || answer != HandshakeReader::kMessageAck)
        return QStringLiteral("unexpected answer");
    return QString();
}

bool InstanceGuardPrivate::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (m_role != Secondary)
        return false;
    QElapsedTimer timer;
    timer.start();
    forever
    {
        const QString failure = deliver(message, int(qMax<qint64>(timeoutMs - timer.elapsed(), 0)));
        if (failure.isEmpty())
            return true;
        if (timer.elapsed() >= timeoutMs) {
            qWarning() << "InstanceGuard: Unable to hand the message over to the primary instance within" << timeoutMs
                       << "ms:" << failure;
            return false;
        }
        // A fresh connection, since the primary may have dropped this one or been replaced.
        m_socket->abort();
        randomPause();
    }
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
        QString error;
        if (!Platform::peerIsSameUser(socket->socketDescriptor(), &error)) {
            qWarning() << "InstanceGuard: Refused a connection:" << error;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_peers.insert(socket, PeerState {HandshakeReader(m_serverName.toLatin1())});
        connect(
            socket, &QLocalSocket::aboutToClose, this, [this, socket] { slotClientConnectionClosed(socket); },
            Qt::DirectConnection);
        connect(socket, &QLocalSocket::disconnected, socket, &QLocalSocket::deleteLater);
        connect(
            socket, &QObject::destroyed, this, [this, socket] { m_peers.remove(socket); }, Qt::DirectConnection);
        connect(
            socket, &QLocalSocket::readyRead, this, [this, socket] { slotDataAvailable(socket); },
            Qt::DirectConnection);
        QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
            const auto it = m_peers.constFind(socket);
            if (it != m_peers.cend() && !it->reader.isEstablished())
                closePeer(socket, "no handshake in time");
        });
    }
}

void InstanceGuardPrivate::slotDataAvailable(QLocalSocket *socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    it->reader.append(socket->readAll());
    readPeer(socket, true);
}

void InstanceGuardPrivate::slotClientConnectionClosed(QLocalSocket *socket)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    it->closing = true;
    // Whole messages that came with the end still count; nobody is left to answer.
    it->reader.append(socket->readAll());
    readPeer(socket, false);
    const auto peer = m_peers.constFind(socket);
    if (peer != m_peers.cend() && peer->reader.pendingBytes() > 0)
        qDebug() << "InstanceGuard: Dropped" << peer->reader.pendingBytes() << "bytes of an unfinished message.";
}

void InstanceGuardPrivate::readPeer(QLocalSocket *socket, bool answer)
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
            if (reader.kind() == HandshakeReader::AnnounceNew
                || (reader.kind() == HandshakeReader::AnnounceSecondary
                    && (m_options & InstanceGuard::NotifyOnSecondary)))
                emit q_ptr->instanceStarted();
            break;
        case HandshakeReader::MessageReady: {
            const quint32 instanceId = reader.instanceId();
            const QByteArray message = reader.takeMessage();
            emit q_ptr->receivedMessage(instanceId, message);
            if (answer)
                socket->write(&HandshakeReader::kMessageAck, 1);
            break;
        }
        case HandshakeReader::Rejected:
            closePeer(socket, reader.rejection());
            return;
        }
    }
}

void InstanceGuardPrivate::closePeer(QLocalSocket *socket, const char *why)
{
    const auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->closing)
        return;
    it->closing = true;
    qDebug() << "InstanceGuard: Closing a connection:" << why;
    socket->close();
}

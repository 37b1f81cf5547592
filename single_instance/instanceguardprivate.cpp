#include "single_instance/instanceguardprivate.h"

#include "platform/platform.h"
#include "single_instance/instanceguard.h"
#include "single_instance/instanceserver.h"
#include "single_instance/primarylink.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QThread>
#include <QtDebug>

#include <cstdlib>

InstanceGuardPrivate::InstanceGuardPrivate(InstanceGuard *q)
    : q_ptr(q)
{
}

InstanceGuardPrivate::~InstanceGuardPrivate()
{
    m_link.reset();
    if (!m_store.isOpen())
        return;
    const bool locked = m_store.lock("at the end");
    if (m_server) {
        // A later start may have taken over while we were unreachable; its registration
        // and its server path are not ours to clear.
        const bool registered = m_store.hasPrimary()
            && m_store.primaryProcessId() == QCoreApplication::applicationPid();
        m_server->close(registered);
        delete m_server;
        m_server = nullptr;
        if (registered)
            m_store.clearRegistration();
    }
    m_store.close(locked);
    if (locked)
        m_store.unlock("at the end");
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
    m_link.reset(new PrimaryLink(m_serverPath, m_serverName.toLatin1()));
    // One lock for all of the user's keys: it is held for moments only, and a lock file can
    // never be removed safely, so one per key would pile up.
    if (!m_store.openLock(folder + QLatin1String("/tamso-instances.lock")))
        fatalExit();

    // Instances started together would otherwise meet the lock at the same moment.
    randomPause();
    if (!m_store.lock("at start"))
        fatalExit();
    if (!m_store.open(m_serverPath + QLatin1String(".block"))) {
        // Only this account can reach the folder, so this is its own doing: better a
        // window of its own than none.
        m_store.unlock("after failing to open the block");
        qCritical() << "InstanceGuard: Running on its own.";
        return true;
    }

    // The lock is held only while the block is read and written, never while the
    // registered primary is probed: a busy primary must not stall every other start.
    forever
    {
        if (!m_store.isConsistent()) {
            qWarning() << "InstanceGuard: Shared memory block is inconsistent. Assuming primary instance failure.";
            m_store.reset();
        }
        if (!m_store.hasPrimary()) {
            becomePrimary();
            m_store.unlock("after primary start");
            return true;
        }
        const qint64 pid = m_store.primaryProcessId();
        m_store.unlock("for the probe");
        const PrimaryLink::Reach reach = m_link->reach(pid);
        if (!m_store.lock("after the probe"))
            fatalExit();
        // Someone else decided in between: look at their result.
        if (!m_store.hasPrimary() || m_store.primaryProcessId() != pid)
            continue;
        if (reach == PrimaryLink::Reach::Gone) {
            qWarning() << "InstanceGuard: Taking over as primary instance.";
            m_store.reset();
            continue;
        }
        if (reach == PrimaryLink::Reach::Foreign) {
            m_store.unlock("after meeting a foreign server");
            return true;
        }
        break;
    }

    if (!allowSecondary) {
        m_store.unlock("at end of execution");
        m_link->open(timeoutMs, HandshakeReader::AnnounceNew);
        return false;
    }
    becomeSecondary();
    m_store.unlock("after secondary start");
    if (m_options & InstanceGuard::NotifyOnSecondary)
        m_link->open(timeoutMs, HandshakeReader::AnnounceSecondary);
    return true;
}

void InstanceGuardPrivate::randomPause()
{
    const quint64 r = QRandomGenerator::global()->generate();
    QThread::msleep(8 + ((r * 10) >> 32));
}

bool InstanceGuardPrivate::becomePrimary()
{
    // Listening comes before the registration, so whoever sees the registration finds the server.
    auto *server = new InstanceServer(m_serverName.toLatin1(), m_options & InstanceGuard::NotifyOnSecondary, this);
    if (!server->listen(m_serverPath)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &InstanceServer::instanceStarted, q_ptr, &InstanceGuard::instanceStarted);
    connect(m_server, &InstanceServer::receivedMessage, q_ptr, &InstanceGuard::receivedMessage);
    m_store.registerPrimary(QCoreApplication::applicationPid(), Platform::userName().toUtf8());
    m_instanceNumber = 0;
    m_role = Primary;
    return true;
}

void InstanceGuardPrivate::becomeSecondary()
{
    m_instanceNumber = m_store.addSecondary();
    m_link->setInstanceNumber(m_instanceNumber);
    m_role = Secondary;
}

bool InstanceGuardPrivate::sendMessage(const QByteArray &message, int timeoutMs)
{
    if (m_role != Secondary)
        return false;
    return m_link->send(message, timeoutMs);
}

void InstanceGuardPrivate::fatalExit()
{
    q_ptr->m_d = nullptr;
    delete this;
    std::exit(EXIT_FAILURE);
}

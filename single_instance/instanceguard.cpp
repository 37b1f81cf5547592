#include "single_instance/instanceguard.h"

#include "single_instance/instanceguardprivate.h"

#include <QElapsedTimer>
#include <QSharedMemory>
#include <QtDebug>

#include <cstdlib>

InstanceGuard::InstanceGuard(int &argc, char **argv, bool allowSecondary, int options, int timeoutMs,
                             const QString &userData)
    : QGuiApplication(argc, argv)
{
    m_d = new InstanceGuardPrivate(this);
    m_d->m_options = options;
    if (!userData.isEmpty())
        m_d->m_userData.append(userData);
    m_d->computeServerName();

    // Instances started together would otherwise meet the lock at the same moment.
    InstanceGuardPrivate::randomPause();

    m_d->m_memory = new QSharedMemory(m_d->m_serverName);
    QSharedMemory *memory = m_d->m_memory;
    if (memory->create(int(sizeof(InstanceBlock)), QSharedMemory::ReadWrite)) {
        if (!memory->lock()) {
            qCritical() << "InstanceGuard: Unable to lock memory block after create.";
            m_d->fatalExit();
        }
        m_d->resetBlock();
    } else {
        if (memory->error() != QSharedMemory::AlreadyExists) {
            qCritical() << "InstanceGuard: Unable to create block.";
            m_d->fatalExit();
        }
        if (!memory->attach(QSharedMemory::ReadWrite)) {
            qCritical() << "InstanceGuard: Unable to attach to shared memory block.";
            m_d->fatalExit();
        }
        if (!memory->lock()) {
            qCritical() << "InstanceGuard: Unable to lock memory block after attach.";
            m_d->fatalExit();
        }
    }

    // A mismatching checksum means a writer is mid-update, or died there.
    QElapsedTimer timer;
    timer.start();
    while (m_d->blockChecksum() != m_d->block()->checksum) {
        if (timer.elapsed() > 5000) {
            qWarning() << "InstanceGuard: Shared memory block has been in an inconsistent state from more "
                          "than 5s. Assuming primary instance failure.";
            m_d->resetBlock();
        }
        if (!memory->unlock()) {
            qDebug() << "InstanceGuard: Unable to unlock memory for random wait.";
            qDebug() << memory->errorString();
        }
        InstanceGuardPrivate::randomPause();
        if (!memory->lock()) {
            qCritical() << "InstanceGuard: Unable to lock memory after random wait.";
            m_d->fatalExit();
        }
    }

    // A primary that died without clearing its registration would otherwise turn every
    // later start into a secondary that talks to nobody.
    if (m_d->block()->primaryRunning && !m_d->registeredPrimaryAlive(timeoutMs)) {
        qWarning() << "InstanceGuard: Taking over as primary instance.";
        m_d->resetBlock();
    }

    if (!m_d->block()->primaryRunning) {
        m_d->becomePrimary();
        if (!memory->unlock()) {
            qDebug() << "InstanceGuard: Unable to unlock memory after primary start.";
            qDebug() << memory->errorString();
        }
        return;
    }

    if (allowSecondary) {
        m_d->becomeSecondary(timeoutMs);
        if (!memory->unlock()) {
            qDebug() << "InstanceGuard: Unable to unlock memory after secondary start.";
            qDebug() << memory->errorString();
        }
        return;
    }

    if (!memory->unlock()) {
        qDebug() << "InstanceGuard: Unable to unlock memory at end of execution.";
        qDebug() << memory->errorString();
    }
    m_d->openPrimaryConnection(timeoutMs, InstanceGuardPrivate::AnnounceNew);
    delete m_d;
    m_d = nullptr;
    std::exit(EXIT_SUCCESS);
}

InstanceGuard::~InstanceGuard()
{
    delete m_d;
}

bool InstanceGuard::isPrimary() const
{
    return m_d->m_server != nullptr;
}

bool InstanceGuard::isSecondary() const
{
    return !isPrimary();
}

quint32 InstanceGuard::instanceNumber() const
{
    return m_d->m_instanceNumber;
}

bool InstanceGuard::sendMessage(const QByteArray &message, int timeoutMs)
{
    return m_d->sendMessage(message, timeoutMs);
}

#include "single_instance/instanceblockstore.h"

#include "platform/platform.h"

#include <QSharedMemory>
#include <QtDebug>

namespace {

// Holders keep the lock only while they read and write the block.
constexpr int kLockTimeoutMs = 5000;

} // namespace

InstanceBlockStore::~InstanceBlockStore()
{
    delete m_memory;
    Platform::closeLockFile(m_lock);
}

bool InstanceBlockStore::openLock(const QString &path)
{
    QString error;
    m_lock = Platform::openLockFile(path, &error);
    if (m_lock != -1)
        return true;
    qCritical() << "InstanceGuard: Unable to open the lock file:" << error;
    return false;
}

bool InstanceBlockStore::lock(const char *when)
{
    QString error;
    if (Platform::lockFile(m_lock, kLockTimeoutMs, &error))
        return true;
    qCritical() << "InstanceGuard: Unable to lock the instance block" << when << ":" << error;
    return false;
}

void InstanceBlockStore::unlock(const char *when)
{
    QString error;
    if (!Platform::unlockFile(m_lock, &error))
        qDebug() << "InstanceGuard: Unable to unlock the instance block" << when << ":" << error;
}

bool InstanceBlockStore::open(const QString &path)
{
    // A native key keeps the key file in the private folder and leaves out Qt's semaphore,
    // which create() would reset under another process; the lock file serialises instead.
    // Each try gets an object of its own, since a failed call leaves its error behind.
    m_memory = new QSharedMemory();
    m_memory->setNativeKey(path);
    if (m_memory->create(int(sizeof(InstanceBlock)), QSharedMemory::ReadWrite)) {
        reset();
        return true;
    }
    if (m_memory->error() != QSharedMemory::AlreadyExists) {
        qCritical() << "InstanceGuard: Unable to create block.";
        return false;
    }
    delete m_memory;
    m_memory = new QSharedMemory();
    m_memory->setNativeKey(path);
    if (!m_memory->attach(QSharedMemory::ReadWrite)) {
        qCritical() << "InstanceGuard: Unable to attach to shared memory block.";
        return false;
    }
    if (m_memory->size() < int(sizeof(InstanceBlock))) {
        qCritical() << "InstanceGuard: The shared memory block is too small:" << m_memory->size();
        return false;
    }
    return true;
}

bool InstanceBlockStore::isOpen() const
{
    return m_memory != nullptr;
}

void InstanceBlockStore::close()
{
    // Detaching is serialised too: the last one out removes the segment.
    delete m_memory;
    m_memory = nullptr;
}

QString InstanceBlockStore::errorString() const
{
    if (!m_memory)
        return QString::number(int(QSharedMemory::NoError));
    return QString::number(int(m_memory->error())) + QLatin1Char(' ') + m_memory->errorString();
}

InstanceBlock *InstanceBlockStore::block() const
{
    return static_cast<InstanceBlock *>(m_memory->data());
}

quint16 InstanceBlockStore::checksum() const
{
    return qChecksum(static_cast<const char *>(m_memory->constData()), uint(offsetof(InstanceBlock, checksum)),
                     Qt::ChecksumIso3309);
}

void InstanceBlockStore::seal()
{
    block()->checksum = checksum();
}

bool InstanceBlockStore::isConsistent() const
{
    return checksum() == block()->checksum;
}

void InstanceBlockStore::reset()
{
    block()->secondaryCount = 0;
    clearRegistration();
}

bool InstanceBlockStore::hasPrimary() const
{
    return block()->primaryRunning != 0;
}

qint64 InstanceBlockStore::primaryProcessId() const
{
    return block()->primaryProcessId;
}

void InstanceBlockStore::registerPrimary(qint64 pid, const QByteArray &userName)
{
    InstanceBlock *b = block();
    b->primaryRunning = 1;
    b->primaryProcessId = pid;
    qstrncpy(b->primaryUserName, userName.constData(), sizeof(b->primaryUserName));
    seal();
}

void InstanceBlockStore::clearRegistration()
{
    InstanceBlock *b = block();
    b->primaryRunning = 0;
    b->primaryProcessId = -1;
    b->primaryUserName[0] = '\0';
    seal();
}

quint32 InstanceBlockStore::addSecondary()
{
    block()->secondaryCount += 1;
    seal();
    return block()->secondaryCount;
}

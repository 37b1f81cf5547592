/*
 * Keeps the record of who is primary in a block shared between processes, together with the file
 * lock that guards it. A caller opens the lock, takes it, opens the block, and reads or changes it
 * before unlocking. Each change ends by sealing the block with a new checksum, which a later
 * process can compare before relying on the content.
 */
#include "single_instance/instanceblockstore.h"

#include "platform/platform.h"

#include <QtDebug>

namespace {

// Holders keep the lock only while they read and write the block.
constexpr int kLockTimeoutMs = 5000;

} // namespace

InstanceBlockStore::~InstanceBlockStore()
{
    close(false);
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
    QString error;
    bool fresh = false;
    if (!Platform::openSharedBlock(path, int(sizeof(InstanceBlock)), &m_block, &fresh, &error)) {
        qCritical() << "InstanceGuard: Unable to open the instance block:" << error;
        return false;
    }
    m_path = path;
    // A fresh block needs its starting values and a checksum before isConsistent() can judge it.
    if (fresh)
        reset();
    return true;
}

bool InstanceBlockStore::isOpen() const
{
    return m_block.data != nullptr;
}

void InstanceBlockStore::close(bool removeIfLast)
{
    Platform::closeSharedBlock(&m_block, m_path, removeIfLast);
}

InstanceBlock *InstanceBlockStore::block() const
{
    return static_cast<InstanceBlock *>(m_block.data);
}

// Covers the 144 bytes before the checksum field, so the field never counts towards itself.
quint16 InstanceBlockStore::checksum() const
{
    return qChecksum(static_cast<const char *>(m_block.data), uint(offsetof(InstanceBlock, checksum)),
                     Qt::ChecksumIso3309);
}

// Comes after the field writes: a process that ends in between leaves new fields under an old
// checksum.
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
    // Set before clearRegistration(), whose seal then covers it too.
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
    // Copies at most 127 bytes and adds the closing zero, so a longer name is cut.
    qstrncpy(b->primaryUserName, userName.constData(), sizeof(b->primaryUserName));
    seal();
}

// Leaves secondaryCount alone, so numbering goes on under the next primary; after reset() the next
// secondary is 1 again.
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

#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstddef>

#include "platform/platform.h"

// The shared block every instance of one key sees; native byte order, read and
// written only under the lock file's lock.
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

// The block of one key and the lock that guards it. Every call but the lock's own
// is made with the lock held.
class InstanceBlockStore
{
public:
    InstanceBlockStore() = default;
    ~InstanceBlockStore();
    Q_DISABLE_COPY(InstanceBlockStore)

    // One lock for all of the user's keys; false, logged, when the file cannot be opened.
    bool openLock(const QString &path);
    bool lock(const char *when);
    void unlock(const char *when);

    // Attaches to the block at `path`, made afresh when no instance has it; false, logged,
    // when it cannot be had.
    bool open(const QString &path);
    bool isOpen() const;
    // Detaches; with `removeIfLast`, which needs the lock, the last instance out takes the block with it.
    void close(bool removeIfLast);

    // A block that fails its checksum was left half written.
    bool isConsistent() const;
    void reset();
    bool hasPrimary() const;
    qint64 primaryProcessId() const;
    void registerPrimary(qint64 pid, const QByteArray &userName);
    void clearRegistration();
    // The new secondary's number.
    quint32 addSecondary();

private:
    InstanceBlock *block() const;
    quint16 checksum() const;
    void seal();

    Platform::SharedBlock m_block;
    QString m_path;
    qintptr m_lock = -1;
};

#pragma once

#include <QString>
#include <QtGlobal>

// Keeps a log that every run appends to from filling the disk: before it is opened, a file
// that has grown past the limit is renamed to "<name>.1" (older copies move up one number,
// the oldest is dropped) and the run starts a new file under the old name.
class LogRotation
{
public:
    static constexpr qint64 kMaxSize = 10 * 1024 * 1024;
    static constexpr int kKeptCopies = 3;

    // Moves the file at `path` aside when it is a regular file larger than kMaxSize; true when
    // it did. Safe while other processes open, write or move the same log.
    static bool moveAsideIfLarge(const QString &path);

    static QString copyName(const QString &path, int number);
};

#pragma once

#include <QStringList>

// Lines logged before the text log starts. Only the first ones are kept and the rest are
// counted, so a log that never starts holds a bounded amount of memory.
class PendingLines
{
public:
    static constexpr int kMaxLines = 5000;
    static constexpr qsizetype kMaxCharacters = 2 * 1024 * 1024;

    void append(const QString &line);
    // Hands the kept lines over and starts empty again; `dropped` gets the count of the others.
    QStringList take(qint64 *dropped);

private:
    QStringList m_lines;
    qsizetype m_characters = 0;
    qint64 m_dropped = 0;
};

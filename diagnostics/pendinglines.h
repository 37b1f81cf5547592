#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Lines logged before the text log starts. Only the first ones are kept and the rest are
// counted, so a log that never starts holds a bounded amount of memory.
class PendingLines
{
public:
    static constexpr int kMaxLines = 5000;
    static constexpr qsizetype kMaxCharacters = 2 * 1024 * 1024;

    // A line with its level, which decides once the log starts whether it is written.
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    void append(QtMsgType type, const QString &line);
    // Hands the kept lines over and starts empty again; `dropped` gets the count of the others.
    QList<Line> take(qint64 *dropped);

private:
    QList<Line> m_lines;
    qsizetype m_characters = 0;
    qint64 m_dropped = 0;
};

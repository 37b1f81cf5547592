#pragma once

#include <QString>
#include <QtGlobal>

// The lowest level the text log writes: "debug" (every line, the default), "info", "warning"
// or "critical". A fatal line is always written.
class LogLevel
{
public:
    LogLevel() = default;

    // False, with `level` left as it was, for a word that names no level.
    static bool parse(const QString &word, LogLevel *level);
    // The words parse takes, for a warning about another one.
    static QString words();

    bool admits(QtMsgType type) const { return rank(type) >= m_rank; }

private:
    static int rank(QtMsgType type);

    int m_rank = 0;
};

/*
 * Turns a level word into a rank and ranks message types on the same scale, so that admits can
 * compare them. A word's index in levelWords must equal what rank returns for its type.
 */
#include "diagnostics/loglevel.h"

#include <iterator>

#include <QStringList>

namespace {
// In the order of their ranks, lowest first.
const char *const levelWords[] = {"debug", "info", "warning", "critical"};
} // namespace

bool LogLevel::parse(const QString &word, LogLevel *level)
{
    const QString wanted = word.trimmed().toLower();
    for (int i = 0; i < int(std::size(levelWords)); ++i) {
        if (wanted == QLatin1String(levelWords[i])) {
            // " Warning " matches index 2, so debug (0) and info (1) are refused.
            level->m_rank = i;
            return true;
        }
    }
    return false;
}

QString LogLevel::words()
{
    QStringList all;
    for (const char *word : levelWords)
        all.append(QLatin1String(word));
    return all.join(QLatin1String(", "));
}

int LogLevel::rank(QtMsgType type)
{
    // QtMsgType's own order puts info above critical.
    switch (type) {
    case QtDebugMsg:
        return 0;
    case QtInfoMsg:
        return 1;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
        return 3;
    // One above the highest rank parse can set, so no setting holds back a fatal line.
    case QtFatalMsg:
        return 4;
    }
    return 4;
}

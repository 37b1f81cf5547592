/*
 * Holds early lines within two limits, one on lines and one on characters; take resets both.
 */
#include "diagnostics/pendinglines.h"

void PendingLines::append(QtMsgType type, const QString &line)
{
    // After a long line is refused, a shorter one may still fit.
    if (m_lines.size() >= kMaxLines || m_characters + line.size() > kMaxCharacters) {
        ++m_dropped;
        return;
    }
    m_lines.append({type, line});
    m_characters += line.size();
}

QList<PendingLines::Line> PendingLines::take(qint64 *dropped)
{
    QList<Line> lines;
    lines.swap(m_lines);
    if (dropped)
        *dropped = m_dropped;
    m_characters = 0;
    m_dropped = 0;
    return lines;
}

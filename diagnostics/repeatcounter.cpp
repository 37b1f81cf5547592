/*
 * Sorts messages by kind under one mutex and turns repeats into delayed counts. admit() records
 * each message, and both it and the GLib timer callback collect expired counts through takeDue(),
 * which needs the mutex held. Either way the counts are copied out first and logged after
 * unlocking. The timer runs only while there are entries: admit() starts it and onTimer() ends it
 * once the table is empty.
 */
#include "diagnostics/repeatcounter.h"

#include <QDebug>
#include <QVector>

RepeatCounter::RepeatCounter(int intervalMs)
    : m_intervalMs(intervalMs)
{
}

RepeatCounter::~RepeatCounter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_timer)
        g_source_remove(m_timer);
}

qint64 RepeatCounter::nowMs()
{
    return g_get_monotonic_time() / 1000;
}

bool RepeatCounter::admit(const QString &kind, const QString &description)
{
    QVector<Report> due;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 now = nowMs();
        auto it = m_entries.find(kind);
        if (it == m_entries.end()) {
            // The first message is not a repeat: five of a kind within one interval give one full
            // line and later "repeated 4 times".
            m_entries.insert(kind, {description, now, 0});
            first = true;
        } else {
            ++it->repeats;
        }
        // No sweep here, so a quiet kind stays until a timer tick. A repeat that arrives before
        // that tick, with the interval already over, is counted and reported at once.
        due = takeDue(now, false);
        if (!m_timer) {
            // A quarter of the interval: a count is reported at most a quarter late.
            m_timer = g_timeout_add(guint(qMax(1, m_intervalMs / 4)), &RepeatCounter::onTimer, this);
        }
    }
    // Logged outside the lock: the message handler takes locks of its own.
    log(due);
    return first;
}

QVector<RepeatCounter::Report> RepeatCounter::takeDue(qint64 now, bool sweep)
{
    QVector<Report> due;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->sinceMs < m_intervalMs) {
            ++it;
        } else if (it->repeats > 0) {
            due.append({it->description, it->repeats});
            // The kind stays with a zero count and a new interval, so it is forgotten only after
            // another whole interval without repeats.
            it->repeats = 0;
            it->sinceMs = now;
            ++it;
        } else if (sweep) {
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    return due;
}

gboolean RepeatCounter::onTimer(gpointer self)
{
    auto *counter = static_cast<RepeatCounter *>(self);
    QVector<Report> due;
    gboolean keep = G_SOURCE_CONTINUE;
    {
        std::lock_guard<std::mutex> lock(counter->m_mutex);
        due = counter->takeDue(nowMs(), true);
        if (counter->m_entries.isEmpty()) {
            // Cleared under the lock, as GLib drops the source on return: the next admit() starts
            // a new timer, and the destructor does not remove a dead one.
            counter->m_timer = 0;
            keep = G_SOURCE_REMOVE;
        }
    }
    log(due);
    return keep;
}

void RepeatCounter::log(const QVector<Report> &reports)
{
    for (const Report &report : reports)
        qWarning().noquote() << report.description << "... repeated" << report.repeats << "times";
}

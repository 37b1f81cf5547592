#pragma once

#include <mutex>

#include <QHash>
#include <QString>

#include <glib.h>

// Tames floods of one message: the first message of each kind is logged in full, its repeats
// are only counted, and the count is logged at most once an interval ("... repeated N times").
// A kind that stays quiet for an interval is forgotten, so its next message is logged in full.
// The counts are also reported from a timer on the default GLib main context, so the last
// ones of a flood are not lost.
class RepeatCounter
{
public:
    explicit RepeatCounter(int intervalMs = 60000);
    ~RepeatCounter();

    // True when the message of this kind should be logged in full; false when it was counted.
    // `description` is what the count line repeats.
    bool admit(const QString &kind, const QString &description);

private:
    struct Entry
    {
        QString description;
        qint64 sinceMs = 0;
        qint64 repeats = 0;
    };
    struct Report
    {
        QString description;
        qint64 repeats;
    };

    static qint64 nowMs();
    static gboolean onTimer(gpointer self);
    static void log(const QVector<Report> &reports);
    // With the lock held: the counts that are due, and with `sweep` the quiet kinds dropped.
    QVector<Report> takeDue(qint64 now, bool sweep);

    const int m_intervalMs;
    std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    guint m_timer = 0;
};

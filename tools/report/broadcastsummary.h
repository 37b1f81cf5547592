#pragma once

#include <QHash>
#include <QMap>
#include <QString>

#include <limits>

// What the report keeps of one viewer session: sums, never the records themselves.
struct SessionTotals
{
    qint64 multicastMs = 0;
    qint64 webMs = 0;
    qint64 bytes = 0;
    qint64 lost = 0;
    qint64 recovered = 0;
    qint64 unrecovered = 0;
    qint64 framesShown = 0;
    qint64 framesDropped = 0;
    qint64 stalls = 0;
    qint64 stallMs = 0;
    qint64 failovers = 0;
};

struct SessionSummary
{
    QString host;
    QString userId;
    QString version;
    bool started = false; // its session_start was read
    qint64 firstMs = -1;
    qint64 lastMs = -1;
    qint64 joinMs = -1; // launch to first frame of the first join; -1 without a join
    qint64 joinAtMs = -1;
    bool joinedOnWeb = false;

    qint64 receptions = 0;
    qint64 packets = 0; // received, summed over the receptions
    qint64 lastReceptionMs = -1;
    qint64 lastMinute = std::numeric_limits<qint64>::min();
    SessionTotals fromReceptions;

    qint64 lastFailoverMs = -1;
    qint64 lastSwitchMs = -1;

    bool hasEnd = false;
    QString ended;
    qint64 durationMs = 0;
    SessionTotals fromEnd;

    // The session's own totals where it wrote them at its end, else what its receptions add up to.
    SessionTotals totals() const;
};

// One broadcast (webinar id): its sessions and the per-minute viewer counts.
struct BroadcastSummary
{
    QString webinarId;
    QHash<QString, SessionSummary> sessions; // by session id
    QMap<qint64, int> viewersByMinute; // UTC minute since 1970 -> sessions with a reception in it
    QMap<QString, qint64> failoverReasons;
    qint64 switchesToWeb = 0;
    qint64 switchesToMulticast = 0;
    qint64 repeatedRecords = 0; // read before, or older than one already read
    qint64 legacySamples = 0;
    QHash<QString, qint64> legacyBytesByUser; // the largest byte total each user reported
};

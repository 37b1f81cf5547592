#pragma once

#include <QMap>
#include <QString>
#include <QVector>

#include "tools/report/broadcastsummary.h"

struct Record;

// Folds records into per-broadcast summaries as they stream past; memory grows with the
// sessions and the minutes, not with the records.
class ReportAggregator
{
public:
    void add(const Record &record);

    const QMap<QString, BroadcastSummary> &broadcasts() const { return m_broadcasts; }

    // The figures a broadcast's page shows.
    struct Figures
    {
        int sessions = 0;
        int desktops = 0; // distinct host and user
        int joined = 0;
        qint64 joinMedianMs = -1;
        qint64 joinP95Ms = -1;
        QVector<int> joinHistogram; // sessions per bucket of kJoinBucketsMs
        SessionTotals totals; // over all sessions
        qint64 packets = 0; // received
        double stallsPerViewerHour = 0;
        QMap<QString, int> ended; // how sessions ended, "" for no end record
        QVector<QString> worstFirst; // session ids
        int peakViewers = 0;
    };
    // Upper bounds of the join-time buckets; the last bucket takes the rest.
    static const QVector<qint64> kJoinBucketsMs;

    static Figures figures(const BroadcastSummary &broadcast);

private:
    static constexpr int kMaxReasons = 100;

    QMap<QString, BroadcastSummary> m_broadcasts;
};

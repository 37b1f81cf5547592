#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "tools/report/record.h"

// Turns lines of collected records into Records: the viewer's JSON record, a journal entry
// with TAMSO_* fields (journalctl -o json, or the collector's files), or the older FEC record
// without a type. Whatever is not a record is counted by its reason and skipped.
class RecordReader
{
public:
    // Longer lines are no record of ours; the line reader drops them unread.
    static constexpr int kMaxLineBytes = 64 * 1024;

    struct Stats
    {
        qint64 lines = 0;
        qint64 records = 0;
        qint64 legacyRecords = 0;
        qint64 skipped = 0;
        QMap<QString, qint64> skippedBy; // reason -> lines
    };

    // One line, without its line end. False when it holds no record: blank, or skipped.
    bool read(const QByteArray &line, Record *record);
    // A line over kMaxLineBytes, which the caller did not keep.
    void skipTooLong();

    const Stats &stats() const { return m_stats; }

    static const char *typeName(Record::Type type);
    // The journal's MESSAGE_ID of each record type; none for the FEC record without a type.
    static const char *messageId(Record::Type type);

private:
    bool skip(const QString &reason);
    bool readObject(const QJsonObject &object, Record *record);

    // Distinct reasons kept; hostile input could name a new type on every line.
    static constexpr int kMaxReasons = 100;

    Stats m_stats;
};

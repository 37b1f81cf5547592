#pragma once

#include <atomic>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "diagnostics/journalwriter.h"
#include "platform/journal.h"

// Hands every reception record to the system's log as one entry, from where the site's
// syslog forwards it to IT's collector. On unless tamso.ini says journal=false.
// The entries go out through a JournalWriter, so that no caller ever waits for the log.
class RecordJournal
{
public:
    explicit RecordJournal(JournalWriter *writer = &JournalWriter::shared());

    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }

    void write(const QJsonObject &record);

    // The entry for a record: SYSLOG_IDENTIFIER, MESSAGE_ID, PRIORITY and MESSAGE, then each
    // key of the record as TAMSO_<KEY>.
    static QList<Journal::Field> entry(const QJsonObject &record);

    // The record's type; the per-minute FEC record has none and is "fec_reception".
    static QString recordType(const QJsonObject &record);
    // The fixed 128-bit id an administrator filters on; empty for a type it does not know.
    static QByteArray messageId(const QString &recordType);
    // Syslog's level: 4 (warning) for a failover or a reception that stalled, 6 otherwise.
    static int priority(const QJsonObject &record);
    // One line a person reads in journalctl.
    static QString message(const QJsonObject &record);

    // TAMSO_ and the key in capitals, anything but letters, digits and '_' as '_'.
    static QByteArray fieldName(const QString &key);
    // Strings as they are, numbers and bools as text, arrays and objects as compact JSON.
    static QByteArray fieldValue(const QJsonValue &value);

private:
    JournalWriter *m_writer;
    std::atomic<bool> m_enabled {true};
    std::atomic<bool> m_refused {false};
};

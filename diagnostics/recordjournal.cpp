/*
 * Turns a JSON record into a list of journal fields and queues it on the JournalWriter. write
 * calls entry, which derives the type first, since the id, the priority and the message text all
 * depend on it, and then adds the record's own keys. The table kTypes ties a type to its id and
 * message template; a type it lacks still gets an entry, with a plain message and no id. The
 * static helpers keep no state, while the two atomic flags belong to write.
 */
#include "diagnostics/recordjournal.h"

#include <cmath>

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

namespace {
// To give a new type an id and a readable message, add a row; priority tests its types by name and
// needs its own change.
struct TypeEntry
{
    const char *type;
    const char *messageId;
    // %key% stands for the record's value of key; a record that lacks one gets the plain text.
    const char *message;
};

// The ids never change: collectors and dashboards select on them.
const TypeEntry kTypes[] = {
    {"join", "86e7897e4d5b4c87ba70833d8d3b1f62", "Joined %webinar_id% on %source% in %join_ms% ms"},
    {"reception", "13d5986944c64770af5f2f6d75c3f632", "Received %webinar_id% from %source%, %stalls% stalls"},
    {"failover", "72e6cbff88784289a66043657c43be1e", "Failed over from %from_source% to %to_source%"},
    {"session_start", "b3b1ff3e6b2a4e33a9309c90de22f24c", "Session of %webinar_id% started"},
    {"session_end", "7c64f3ebe19b4ec986cd547610809429", "Session of %webinar_id% ended"},
    {"source_switch", "34371a433b0543e69e4c0a6f6a4667cb", "Switched from %from_source% to %to_source%"},
    {"fec_reception", "8f6c5cecbdbd4f0ba32c25a293b60673",
     "Receiving %webinar_id%: %packets_received_since_session_start% packets in "
     "%time_elapsed_since_session_start% s, %session_status%"},
};

const TypeEntry *typeEntry(const QString &type)
{
    for (const TypeEntry &entry : kTypes) {
        if (type == QLatin1String(entry.type))
            return &entry;
    }
    return nullptr;
}

// Takes the value as a list, a flag or a count. A missing value or a string counts as 0 and so as
// no stall.
bool stalled(const QJsonValue &stalls)
{
    if (stalls.isArray())
        return !stalls.toArray().isEmpty();
    if (stalls.isBool())
        return stalls.toBool();
    return stalls.toDouble() > 0;
}
} // namespace

RecordJournal::RecordJournal(JournalWriter *writer)
    : m_writer(writer)
{
}

void RecordJournal::write(const QJsonObject &record)
{
    if (!m_enabled)
        return;
    // A false result means the queue is full, and this record is lost.
    if (m_writer->enqueue(entry(record))) {
        m_refused = false;
        return;
    }
    // exchange returns the old value, so among several threads refused at once a single one warns.
    // The next accepted record clears the flag, and a later refusal warns again.
    if (!m_refused.exchange(true))
        qWarning() << "The system log has not taken the last records, dropping new ones until it does";
}

QList<Journal::Field> RecordJournal::entry(const QJsonObject &record)
{
    const QString type = recordType(record);
    QList<Journal::Field> fields;
    fields.append(Journal::Field("SYSLOG_IDENTIFIER", "tamso"));
    const QByteArray id = messageId(type);
    if (!id.isEmpty())
        fields.append(Journal::Field("MESSAGE_ID", id));
    fields.append(Journal::Field("PRIORITY", QByteArray::number(priority(record))));
    fields.append(Journal::Field("MESSAGE", message(record).toUtf8()));
    // A record that names its type gets this field from the loop below; adding it here as well
    // would give the field twice.
    if (!record.contains(QStringLiteral("record_type")))
        fields.append(Journal::Field(fieldName(QStringLiteral("record_type")), type.toUtf8()));
    for (auto it = record.begin(); it != record.end(); ++it)
        fields.append(Journal::Field(fieldName(it.key()), fieldValue(it.value())));
    return fields;
}

QString RecordJournal::recordType(const QJsonObject &record)
{
    const QJsonValue type = record.value(QStringLiteral("record_type"));
    // A record_type that is present but not a string gives an empty type, which matches no row of
    // the table.
    return type.isUndefined() ? QStringLiteral("fec_reception") : type.toString();
}

QByteArray RecordJournal::messageId(const QString &recordType)
{
    const TypeEntry *entry = typeEntry(recordType);
    return entry ? QByteArray(entry->messageId) : QByteArray();
}

int RecordJournal::priority(const QJsonObject &record)
{
    const QString type = recordType(record);
    if (type == QLatin1String("failover"))
        return 4;
    if (type == QLatin1String("reception") && stalled(record.value(QStringLiteral("stalls"))))
        return 4;
    // A session that ended by giving up is a warning too; other endings stay at 6.
    if (type == QLatin1String("session_end")
        && record.value(QStringLiteral("ended")).toString() == QLatin1String("gave_up"))
        return 4;
    return 6;
}

QString RecordJournal::message(const QJsonObject &record)
{
    const QString type = recordType(record);
    const QString webinar = record.value(QStringLiteral("webinar_id")).toString();
    // The fallback for an unknown type or an incomplete record, such as "failover record of 123",
    // or "failover record" without a webinar_id string.
    const QString plain = webinar.isEmpty() ? type + QStringLiteral(" record")
                                            : type + QStringLiteral(" record of ") + webinar;
    const TypeEntry *entry = typeEntry(type);
    if (!entry)
        return plain;
    static const QRegularExpression placeholder(QStringLiteral("%([a-z_]+)%"));
    const QString text = QString::fromLatin1(entry->message);
    QString result;
    int done = 0;
    auto match = placeholder.globalMatch(text);
    // Copies the text between placeholders and puts the values in their place: from_source "a" and
    // to_source "b" give "Failed over from a to b". `done` marks the end of the last placeholder,
    // so inserted values are not searched for placeholders themselves.
    while (match.hasNext()) {
        const QRegularExpressionMatch found = match.next();
        const QJsonValue value = record.value(found.captured(1));
        // One missing value drops the whole template, so that no half-filled sentence is logged.
        if (value.isUndefined() || value.isNull())
            return plain;
        result += text.midRef(done, found.capturedStart() - done);
        result += QString::fromUtf8(fieldValue(value));
        done = found.capturedEnd();
    }
    // The rest after the last placeholder, such as " ms" in the join message.
    return result + text.midRef(done);
}

QByteArray RecordJournal::fieldName(const QString &key)
{
    QByteArray name = "TAMSO_" + key.toUpper().toLatin1();
    // Starts at 6, the length of "TAMSO_". The key "join-ms" becomes TAMSO_JOIN_MS; a character
    // outside Latin-1 has turned into '?' by now and ends as '_' too.
    for (int i = 6; i < name.size(); ++i) {
        const char c = name.at(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            name[i] = '_';
    }
    return name;
}

QByteArray RecordJournal::fieldValue(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString().toUtf8();
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Counts stay whole numbers; JSON holds integers exactly up to 2^53.
        if (std::floor(number) == number && std::fabs(number) < 9007199254740992.0)
            return QByteArray::number(qint64(number));
        // The fewest digits that still read back as the same number: 0.1 stays "0.1".
        return QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    case QJsonValue::Object:
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Reached for null and undefined; message tests for both beforehand, so this word does not
    // show up in its templates.
    return "null";
}

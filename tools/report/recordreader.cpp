/*
 * Turns one line of text into a typed Record or a counted reason for skipping it. read() checks
 * the raw bytes first, then parses the JSON and hands the object to readObject(), which tells the
 * plain shape from a journal entry, finds the record type and lets readFields() pull out that
 * type's fields through RecordFields. Refusals go through skip(), and the statistics build up over
 * all lines given to the same reader. The byte checks have to come before the parser, because they
 * keep out input it must not see.
 */
#include "tools/report/recordreader.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <vector>

#include "tools/report/recordfields.h"

namespace {
// Ties a type to its name in the record and to the MESSAGE_ID that a journal entry of that type
// carries.
struct TypeInfo
{
    Record::Type type;
    const char *name;
    const char *messageId;
};

// LegacyFec has no row because such records name no type; the lookups below fall through to their
// own answer for it. A new named type needs a row here and a case in readFields().
const TypeInfo kTypes[] = {
    {Record::Type::SessionStart, "session_start", "b3b1ff3e6b2a4e33a9309c90de22f24c"},
    {Record::Type::Join, "join", "86e7897e4d5b4c87ba70833d8d3b1f62"},
    {Record::Type::Reception, "reception", "13d5986944c64770af5f2f6d75c3f632"},
    {Record::Type::SourceSwitch, "source_switch", "34371a433b0543e69e4c0a6f6a4667cb"},
    {Record::Type::Failover, "failover", "72e6cbff88784289a66043657c43be1e"},
    {Record::Type::SessionEnd, "session_end", "7c64f3ebe19b4ec986cd547610809429"},
};

// Decodes each sequence to its code point, since the shape of the bytes alone does not show
// overlong forms or surrogates.
bool validUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80)
            continue;
        int more = 0;
        unsigned int code = 0;
        // The high bits of the first byte give the number of bytes that follow, and the rest start
        // the code point. A stray continuation byte, or one from 0xF8 up, matches none of the
        // patterns.
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the line is refused before anything past the end is
        // read.
        if (end - p < more)
            return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
            // 0x20AC.
            code = (code << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end.
        static const unsigned int kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast holds the smallest code point that needs this many following bytes. C0 80 decodes
        // to 0, which is below 0x80, so it is refused as overlong.
        if (code < kLeast[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            return false;
    }
    return true;
}

// Qt's JSON parser leaks the earlier value of a key given twice, so such lines never reach
// it; an escaped key could spell a repeat in other bytes, and no record has one.
bool repeatedOrEscapedKey(const QByteArray &json)
{
    // A key as a position in the line, so no text is copied. It is valid only while the line is.
    struct Key
    {
        int from;
        int size;
    };
    std::vector<std::vector<Key>> objects; // the keys of each open object; arrays hold none
    // One entry for each open bracket, pushed and popped together with objects; it tells whether a
    // comma is followed by a key.
    std::vector<bool> isObject;
    // True after an opening brace and after a comma directly inside an object, so the next string
    // is a key. Strings met while it is false are values.
    bool expectKey = false;
    const char *data = json.constData();
    const int size = json.size();
    for (int i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '"') {
            // Steps past the opening quote; the loop then stops on the closing one, or runs out on
            // an unfinished string.
            const int from = ++i;
            bool escaped = false;
            for (; i < size && data[i] != '"'; ++i) {
                // Skips the character after a backslash, so that an escaped quote does not end the
                // string.
                if (data[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            // Values are passed over whole, so brackets and commas inside them count for nothing,
            // and they may hold escapes.
            if (!expectKey)
                continue;
            expectKey = false;
            if (escaped)
                return true;
            // expectKey is set only while an object is innermost, so back() exists here and
            // belongs to that object.
            std::vector<Key> &keys = objects.back();
            const int length = i - from;
            // Compares with the keys of this object only: {"a":1,"a":2} is caught, while
            // {"a":{"a":1}} passes because the inner object has a list of its own.
            for (const Key &key : keys) {
                if (key.size == length && std::memcmp(data + key.from, data + from, size_t(length)) == 0)
                    return true;
            }
            keys.push_back({from, length});
        } else if (c == '{' || c == '[') {
            isObject.push_back(c == '{');
            // Arrays get a list too, though it stays empty, so that both stacks have the same
            // depth and one pop of each is right for either bracket.
            objects.emplace_back();
            expectKey = c == '{';
        } else if (c == '}' || c == ']') {
            if (isObject.empty())
                return false; // not JSON; the parser says so
            isObject.pop_back();
            objects.pop_back();
            expectKey = false;
        } else if (c == ',') {
            // In {"a":[1,2],"b":3} the comma inside the array leaves this false, and the one after
            // the array sets it for "b".
            expectKey = !isObject.empty() && isObject.back();
        }
    }
    return false;
}

// The fields every new record carries.
void readCommon(RecordFields &fields, Record *record)
{
    fields.hex128("session_id", &record->sessionId);
    fields.text("webinar_id", &record->webinarId);
    fields.text("user_id", &record->userId);
    fields.text("host", &record->host);
    fields.text("version", &record->version);
    // The stamp must be there and be a text, or the record is refused, but its value is not kept.
    QString dateStamp;
    fields.text("date_stamp", &dateStamp, 64);
    fields.utcTime("time", &record->timeMs);
}

// Shared by join and reception records, which both tell where the picture came from.
void readDelivery(RecordFields &fields, Record *record)
{
    // Source texts may be up to 2048 long, beyond the default limit for other texts.
    fields.text("source", &record->source, 2048);
    int kind = 0;
    fields.choice("kind", {"fec", "passthrough", "web"}, &kind);
    // If choice() fails, the index stays 0 and "fec" is stored. That does no harm, as the caller
    // drops a record whose fields have a problem.
    record->kind = QString::fromLatin1(kind == 0 ? "fec" : kind == 1 ? "passthrough" : "web");
    int delivery = 0;
    fields.choice("delivery", {"multicast", "web"}, &delivery);
    record->web = delivery == 1;
}

// Expects the type to be set already. No read is checked here; the caller asks for the problem
// once at the end. The order of the reads decides which key is named when several are wrong.
void readFields(RecordFields &fields, Record *record)
{
    switch (record->type) {
    case Record::Type::SessionStart:
        readCommon(fields, record);
        fields.arrayLength("sources", &record->sourceCount);
        fields.text("interface", &record->interfaceName);
        fields.flag("interface_chosen", &record->interfaceChosen);
        fields.flag("source_specific", &record->sourceSpecific);
        break;
    case Record::Type::Join:
        readCommon(fields, record);
        readDelivery(fields, record);
        fields.count("join_ms", &record->joinMs);
        fields.count("first_packet_ms", &record->firstPacketMs);
        fields.count("packet_to_frame_ms", &record->packetToFrameMs);
        break;
    case Record::Type::Reception:
        readCommon(fields, record);
        readDelivery(fields, record);
        fields.count("interval_ms", &record->intervalMs);
        fields.count("bytes", &record->bytes);
        fields.count("packets", &record->packets);
        fields.count("bytes_total", &record->bytesTotal);
        fields.count("packets_total", &record->packetsTotal);
        fields.count("lost", &record->lost);
        fields.count("recovered", &record->recovered);
        fields.count("unrecovered", &record->unrecovered);
        // The only field that may be null; null is stored as NaN.
        fields.real("jitter_ms", &record->jitterMs, true);
        fields.count("frames_shown", &record->framesShown);
        fields.count("frames_dropped", &record->framesDropped);
        fields.count("stalls", &record->stalls);
        fields.count("stall_ms", &record->stallMs);
        fields.real("bitrate_kbps", &record->bitrateKbps);
        fields.flag("muted", &record->muted);
        break;
    case Record::Type::SourceSwitch: {
        // Older viewers write it without the keys every record has now.
        if (fields.has("session_id"))
            readCommon(fields, record);
        else
            fields.text("webinar_id", &record->webinarId);
        // In the older form this is the only read of the user, who may be absent. In the newer
        // form readCommon() has read the same key already and the value does not change.
        fields.optionalText("user_id", &record->userId);
        fields.text("from_source", &record->fromSource, 2048);
        fields.text("to_source", &record->toSource, 2048);
        int direction = 0;
        fields.choice("direction", {"multicast_to_web", "web_to_multicast"}, &direction);
        record->toWeb = direction == 0;
        break;
    }
    case Record::Type::Failover:
        readCommon(fields, record);
        fields.text("from_source", &record->fromSource, 2048);
        fields.text("to_source", &record->toSource, 2048);
        fields.text("reason", &record->reason);
        break;
    case Record::Type::SessionEnd: {
        readCommon(fields, record);
        fields.count("duration_ms", &record->durationMs);
        fields.count("multicast_ms", &record->multicastMs);
        fields.count("web_ms", &record->webMs);
        fields.count("bytes_total", &record->bytesTotal);
        fields.count("lost", &record->lost);
        fields.count("recovered", &record->recovered);
        fields.count("unrecovered", &record->unrecovered);
        fields.count("frames_shown", &record->framesShown);
        fields.count("frames_dropped", &record->framesDropped);
        fields.count("stalls", &record->stalls);
        fields.count("stall_ms", &record->stallMs);
        fields.count("failovers", &record->failovers);
        // Starts at 0 so that the array lookup below stays in range when choice() fails.
        int ended = 0;
        fields.choice("ended", {"closed", "replaced", "gave_up", "killed"}, &ended);
        // Must list the same words in the same order as the choice() above, whose index picks from
        // it.
        static const char *const kEnded[] = {"closed", "replaced", "gave_up", "killed"};
        record->ended = QString::fromLatin1(kEnded[ended]);
        break;
    }
    // These records are read without a session id, a host or a time, so timeMs stays -1 and
    // sessionId stays empty.
    case Record::Type::LegacyFec:
        fields.text("webinar_id", &record->webinarId);
        fields.text("user_id", &record->userId);
        fields.optionalText("version", &record->version);
        fields.count("time_elapsed_since_session_start", &record->elapsedSeconds);
        // Named packets, counted in bytes.
        fields.count("packets_received_since_session_start", &record->bytesTotal);
        fields.optionalText("session_status", &record->sessionStatus);
        break;
    }
}
} // namespace

// Also the name used in the skip reasons. Types without a row in kTypes get the last line.
const char *RecordReader::typeName(Record::Type type)
{
    for (const TypeInfo &info : kTypes) {
        if (info.type == type)
            return info.name;
    }
    return "fec (no record_type)";
}

// Gives null for a type without a row, so a caller has to test for it.
const char *RecordReader::messageId(Record::Type type)
{
    for (const TypeInfo &info : kTypes) {
        if (info.type == type)
            return info.messageId;
    }
    return nullptr;
}

// Returns false in every case, so that a caller can count a refusal and leave in one statement.
bool RecordReader::skip(const QString &reason)
{
    ++m_stats.skipped;
    // Limits the number of distinct reasons. Once kMaxReasons are known, they go on counting,
    // while new ones are gathered under one shared entry.
    if (m_stats.skippedBy.contains(reason) || m_stats.skippedBy.size() < kMaxReasons)
        ++m_stats.skippedBy[reason];
    else
        ++m_stats.skippedBy[QStringLiteral("other problems")];
    return false;
}

// Counts the line as well as the skip, because read() is not called for it.
void RecordReader::skipTooLong()
{
    ++m_stats.lines;
    skip(QStringLiteral("line longer than %1 bytes").arg(kMaxLineBytes));
}

// True means that the record is complete and counted. False means either a blank line, which is
// not counted at all, or a skipped one, and the record must then not be used.
bool RecordReader::read(const QByteArray &line, Record *record)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return false;
    ++m_stats.lines;
    // Measured after trimming, so white space at the ends does not count towards the limit.
    if (trimmed.size() > kMaxLineBytes)
        return skip(QStringLiteral("line longer than %1 bytes").arg(kMaxLineBytes));
    if (!validUtf8(trimmed))
        return skip(QStringLiteral("not valid UTF-8"));
    if (repeatedOrEscapedKey(trimmed))
        return skip(QStringLiteral("a key given twice or escaped"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed, &error);
    if (error.error != QJsonParseError::NoError)
        return skip(QStringLiteral("not JSON (truncated or garbled)"));
    if (!document.isObject())
        return skip(QStringLiteral("not a JSON object"));
    // readObject() has already counted the reason, so calling skip() here would count the line
    // twice.
    if (!readObject(document.object(), record))
        return false;
    ++m_stats.records;
    if (record->type == Record::Type::LegacyFec)
        ++m_stats.legacyRecords;
    return true;
}

// Decides shape, origin and type before reading a field. The record is reset on the way, so
// nothing from the previous line remains in fields that this type does not fill.
bool RecordReader::readObject(const QJsonObject &object, Record *record)
{
    const QJsonValue journalType = object.value(QLatin1String("TAMSO_RECORD_TYPE"));
    const QJsonValue ownType = object.value(QLatin1String("record_type"));
    // A journal entry is known by its record type or, where neither shape names a type, by the
    // webinar id under its journal key. That second test lets journal entries of the untyped FEC
    // record through.
    const bool journal = !journalType.isUndefined()
        || (ownType.isUndefined() && object.contains(QLatin1String("TAMSO_WEBINAR_ID")));
    if (journal) {
        const QJsonValue identifier = object.value(QLatin1String("SYSLOG_IDENTIFIER"));
        // An entry without an identifier is accepted; only one that names another program is
        // refused.
        if (!identifier.isUndefined() && identifier != QJsonValue(QLatin1String("tamso")))
            return skip(QStringLiteral("journal entry of another program"));
    } else if (ownType.isUndefined() && object.contains(QLatin1String("MESSAGE"))) {
        // MESSAGE is a standard journal field, so an object that has it but none of the record's
        // own marks came from some other program.
        return skip(QStringLiteral("journal entry of another program"));
    }

    *record = Record();
    const QJsonValue typeValue = journal ? journalType : ownType;
    if (typeValue.isUndefined()) {
        // Without a type, only the elapsed time key marks the FEC record; any other object is
        // refused.
        if (!object.contains(
                QLatin1String(journal ? "TAMSO_TIME_ELAPSED_SINCE_SESSION_START" : "time_elapsed_since_session_start")))
            return skip(QStringLiteral("no record type"));
        record->type = Record::Type::LegacyFec;
    } else {
        // A type that is not a string gives an empty name here, which matches no row and ends as
        // unknown.
        const QString name = typeValue.toString();
        const TypeInfo *found = nullptr;
        for (const TypeInfo &info : kTypes) {
            if (name == QLatin1String(info.name))
                found = &info;
        }
        if (!found)
            return skip(QStringLiteral("unknown record type"));
        record->type = found->type;
        const QJsonValue messageId = object.value(QLatin1String("MESSAGE_ID"));
        // Checked only for journal entries that have the field. A mismatch means that type and id
        // contradict each other, so the entry is not trusted under either.
        if (journal && !messageId.isUndefined() && messageId != QJsonValue(QLatin1String(found->messageId)))
            return skip(QStringLiteral("MESSAGE_ID does not match the record type"));
    }

    // Refers to the object passed in, which lives until this function returns.
    RecordFields fields(object, journal);
    readFields(fields, record);
    switch (fields.problem()) {
    case RecordFields::Problem::None:
        return true;
    case RecordFields::Problem::Missing:
        // Reads, for example, "join without join_ms". The reason holds type and key but not the
        // value, so equal problems share one count.
        return skip(QStringLiteral("%1 without %2").arg(QLatin1String(typeName(record->type)), fields.problemKey()));
    case RecordFields::Problem::Bad:
        break;
    }
    return skip(QStringLiteral("%1 with a bad %2").arg(QLatin1String(typeName(record->type)), fields.problemKey()));
}

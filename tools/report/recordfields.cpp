/*
 * Turns the named values of one JSON record into checked C++ values, from plain JSON types or from
 * journal strings. Every typed read fetches its value through value(), which reports a missing key
 * or a journal field that is no string, then checks type and range and writes the result only when
 * all is well. Failures go through fail() into one shared state, which the caller looks at once
 * after its last read. Outputs of failed or skipped reads keep what they held before, so callers
 * give them usable defaults.
 */
#include "tools/report/recordfields.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

#include "tools/report/record.h"

namespace {
// Maps a record key to its journal name: "webinar_id" becomes "TAMSO_WEBINAR_ID".
QString journalKey(const char *key)
{
    return QStringLiteral("TAMSO_") + QString::fromLatin1(key).toUpper();
}

// Compares ASCII ranges by hand because QChar::isDigit() also accepts the digits of other scripts.
bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Digits at [from, from + n) of text as a number, or -1.
int digits(const QString &text, int from, int n)
{
    // The caller has checked that the range lies inside the text. It asks for at most four digits,
    // so the value cannot overflow.
    int value = 0;
    for (int i = from; i < from + n; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}
} // namespace

// Keeps a reference to the object, not a copy: the object must outlive this reader.
RecordFields::RecordFields(const QJsonObject &object, bool journal)
    : m_object(object)
    , m_journal(journal)
{
}

// Only looks; an absent key is not recorded as a problem, and the answer does not depend on
// earlier failures.
bool RecordFields::has(const char *key) const
{
    return m_journal ? m_object.contains(journalKey(key)) : m_object.contains(QLatin1String(key));
}

// The gate for all typed reads. After a failure it returns Undefined without looking, so each
// caller must test failed() before using the result.
QJsonValue RecordFields::value(const char *key)
{
    if (failed())
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue value = m_journal ? m_object.value(journalKey(key)) : m_object.value(QLatin1String(key));
    if (value.isUndefined())
        fail(Problem::Missing, key);
    // The journal's fields are all strings; journalctl prints binary or oversized ones otherwise.
    else if (m_journal && !value.isString())
        fail(Problem::Bad, key);
    return value;
}

// Later problems are dropped, so the reported key is the first one in reading order.
void RecordFields::fail(Problem problem, const char *key)
{
    if (failed())
        return;
    m_problem = problem;
    m_problemKey = QString::fromLatin1(key);
}

// The length is counted in UTF-16 units, and an empty string passes.
void RecordFields::text(const char *key, QString *out, int maxLength)
{
    const QJsonValue v = value(key);
    if (failed())
        return;
    if (!v.isString() || v.toString().size() > maxLength)
        return fail(Problem::Bad, key);
    *out = v.toString();
}

// An absent key leaves the output alone, but a key that is there with a bad value still fails the
// record.
void RecordFields::optionalText(const char *key, QString *out)
{
    if (has(key))
        text(key, out);
}

// Stored in lower case, so the same id written in either case compares equal.
void RecordFields::hex128(const char *key, QString *out)
{
    QString id;
    text(key, &id);
    if (failed())
        return;
    if (id.size() != 32 || !std::all_of(id.cbegin(), id.cend(), isHexDigit))
        return fail(Problem::Bad, key);
    *out = id.toLower();
}

// Accepts whole numbers from 0 to Record::kMaxCount. In a journal entry the number is parsed from
// its string; in plain JSON a quoted number is refused.
void RecordFields::count(const char *key, qint64 *out)
{
    const QJsonValue v = value(key);
    if (failed())
        return;
    double number = NAN;
    if (m_journal) {
        bool ok = false;
        const qint64 parsed = v.toString().toLongLong(&ok);
        if (ok)
            number = double(parsed);
    } else if (v.isDouble()) {
        number = v.toDouble();
    }
    // Written as a negated range so that NaN, the mark of a failed parse, is refused too. The
    // floor test turns away 12.5 but lets 12.0 through.
    if (!(number >= 0 && number <= double(Record::kMaxCount)) || number != std::floor(number))
        return fail(Problem::Bad, key);
    *out = qint64(number);
}

void RecordFields::real(const char *key, double *out, bool nullable)
{
    const QJsonValue v = value(key);
    if (failed())
        return;
    // A null measurement becomes NaN, which is no error here. The journal can only hold strings,
    // so an empty one or "null" stands for it there.
    if (nullable && (v.isNull() || (m_journal && (v.toString().isEmpty() || v.toString() == QLatin1String("null"))))) {
        *out = NAN;
        return;
    }
    double number = NAN;
    if (m_journal) {
        bool ok = false;
        number = v.toString().toDouble(&ok);
        if (!ok)
            number = NAN;
    } else if (v.isDouble()) {
        number = v.toDouble();
    }
    if (!(number >= 0 && number <= double(Record::kMaxCount)))
        return fail(Problem::Bad, key);
    *out = number;
}

void RecordFields::flag(const char *key, bool *out)
{
    const QJsonValue v = value(key);
    if (failed())
        return;
    if (!m_journal) {
        if (!v.isBool())
            return fail(Problem::Bad, key);
        *out = v.toBool();
        return;
    }
    const QString s = v.toString();
    if (s == QLatin1String("true") || s == QLatin1String("1"))
        *out = true;
    else if (s == QLatin1String("false") || s == QLatin1String("0"))
        *out = false;
    else
        fail(Problem::Bad, key);
}

// With the values "multicast" and "web", the text "web" gives 1. The match is case-sensitive, and
// a text outside the list fails and leaves the output unchanged.
void RecordFields::choice(const char *key, std::initializer_list<const char *> values, int *out)
{
    QString s;
    text(key, &s);
    if (failed())
        return;
    int index = 0;
    for (const char *candidate : values) {
        if (s == QLatin1String(candidate)) {
            *out = index;
            return;
        }
        ++index;
    }
    fail(Problem::Bad, key);
}

void RecordFields::utcTime(const char *key, qint64 *msecs)
{
    QString s;
    text(key, &s, 64);
    if (failed())
        return;
    const qint64 parsed = parseUtcTime(s);
    if (parsed < 0)
        return fail(Problem::Bad, key);
    *msecs = parsed;
}

// The journal carries the array as JSON text inside a string, so it is parsed a second time here.
// "[{},{}]" gives 2 and "[]" gives 0, while "[{},3]" is bad.
void RecordFields::arrayLength(const char *key, int *out)
{
    const QJsonValue v = value(key);
    if (failed())
        return;
    QJsonArray array;
    if (m_journal) {
        const QJsonDocument document = QJsonDocument::fromJson(v.toString().toUtf8());
        if (!document.isArray())
            return fail(Problem::Bad, key);
        array = document.array();
    } else if (v.isArray()) {
        array = v.toArray();
    } else {
        return fail(Problem::Bad, key);
    }
    for (const QJsonValue &entry : qAsConst(array)) {
        if (!entry.isObject())
            return fail(Problem::Bad, key);
    }
    *out = array.size();
}

qint64 RecordFields::parseUtcTime(const QString &text)
{
    // The writers' own form, "2026-12-19T09:00:02.123Z", read by hand: a million of them
    // go through here, and QDateTime's parser is slow. Other ISO forms take the slow road.
    if (text.size() == 24 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')
        && text.at(10) == QLatin1Char('T') && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')
        && text.at(19) == QLatin1Char('.') && text.at(23) == QLatin1Char('Z')) {
        const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
        const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
        const int millis = digits(text, 20, 3);
        const QDate date(year, month, day);
        // A -1 from digits() in the date makes the year too small or the QDate invalid; std::min
        // catches one in the time parts. Second 60 is refused.
        if (year < 1970 || !date.isValid() || std::min({hour, minute, second, millis}) < 0 || hour > 23 || minute > 59
            || second > 59)
            return -1;
        // For 1970-01-02T00:00:01.500Z, days is 1, which makes 1440 minutes or 86400000 ms; adding
        // 1000 and 500 gives 86401500. days is 64 bits wide, which keeps the whole sum in 64 bits.
        const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
        return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millis;
    }
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime)
        return -1; // a time without a zone says nothing about UTC
    // An offset such as +02:00 is taken into account here. Times before 1970 give -1, since
    // negative results mean failure to the callers.
    const qint64 msecs = parsed.toMSecsSinceEpoch();
    return msecs >= 0 ? msecs : -1;
}

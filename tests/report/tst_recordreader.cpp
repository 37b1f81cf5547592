// The record reader on good and bad lines, the bounded line reader, and how the
// aggregator counts records it reads twice.
#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "tools/report/linereader.h"
#include "tools/report/recordreader.h"
#include "tools/report/reportaggregator.h"

namespace {
// Feeds hand-built lines to RecordReader, LineReader and ReportAggregator and checks what each
// makes of them. Helpers build a valid record as a JSON object, change one field, reshape it as a
// journal entry if wanted, and turn it into bytes, so a row can differ from a good line by a
// single thing. In the table-driven tests the _data function fills the rows and its partner runs
// once per row with a fresh reader. Bad rows compare the exact text of the skip reason, so
// rewording one in the reader breaks them.
const QString kSession = QStringLiteral("0123456789abcdef0123456789ABCDEF");

QJsonObject common(const char *type)
{
    return QJsonObject {{"record_type", type},
                        {"session_id", kSession},
                        {"webinar_id", "allhands"},
                        {"user_id", "anna"},
                        {"host", "desk-1"},
                        {"version", "4.8.0 (00000000)"},
                        {"date_stamp", "2026-12-19 10:00:02.123"},
                        {"time", "2026-12-19T09:00:02.123Z"}};
}

// The figures agree with each other: 48 recovered and 2 unrecovered make the 50 lost, and 1300000
// bytes in 60000 ms are 1300000 * 8 / 60000 = 173.3 kbit/s. The sums in recordsReadTwiceCountOnce
// rest on the 60000 and the 50.
QJsonObject reception()
{
    QJsonObject r = common("reception");
    const QJsonObject fields {{"source", "fec://239.255.1.1:5004"},
                              {"kind", "fec"},
                              {"delivery", "multicast"},
                              {"interval_ms", 60000},
                              {"bytes", 1300000},
                              {"packets", 1000},
                              {"bytes_total", 2600000},
                              {"packets_total", 2000},
                              {"lost", 50},
                              {"recovered", 48},
                              {"unrecovered", 2},
                              {"jitter_ms", 1.25},
                              {"frames_shown", 1500},
                              {"frames_dropped", 0},
                              {"stalls", 1},
                              {"stall_ms", 700},
                              {"bitrate_kbps", 173.3},
                              {"muted", false}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

// Works on its own copy, so calls can be nested. An Undefined value takes the key out, for the
// missing-field rows, while Null keeps the key with a JSON null.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// As journalctl -o json prints the record's journal entry.
QJsonObject journal(const QJsonObject &record)
{
    QJsonObject entry {{"SYSLOG_IDENTIFIER", "tamso"}, {"PRIORITY", "6"}, {"MESSAGE", "Tamso reception"}};
    for (auto it = record.begin(); it != record.end(); ++it) {
        const QJsonValue v = it.value();
        QString text;
        // Journal fields are text, so the JSON type is lost here and the reader has to recover it.
        // Numbers get 17 digits, enough to read the same double back; with the default six,
        // 1300000 would become 1.3e+06.
        if (v.isBool())
            text = v.toBool() ? "true" : "false";
        else if (v.isNull())
            text = "null";
        else if (v.isDouble())
            text = QString::number(v.toDouble(), 'g', 17);
        else if (v.isArray())
            text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        else
            text = v.toString();
        // session_id becomes TAMSO_SESSION_ID, the spelling goodLines looks for. To alter one of
        // the entry's own fields, such as SYSLOG_IDENTIFIER, call with() on the result of this
        // function; done before, the key would get the prefix too.
        entry.insert("TAMSO_" + it.key().toUpper(), text);
    }
    return entry;
}

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

// Lets Record::Type travel in a test data column through QVariant. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Record::Type)

class RecordReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void goodLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Record::Type>("type");

        const QJsonObject start = with(
            with(with(with(common("session_start"), "sources",
                           QJsonArray {QJsonObject {{"source", "fec://239.255.1.1:5004"}, {"kind", "fec"}}}),
                      "interface", "eth0"),
                 "interface_chosen", true),
            "source_specific", false);
        QJsonObject end = common("session_end");
        for (const char *key : {"duration_ms", "multicast_ms", "web_ms", "bytes_total", "lost", "recovered",
                                "unrecovered", "frames_shown", "frames_dropped", "stalls", "stall_ms", "failovers"})
            end.insert(key, 10);
        end.insert("ended", "killed");
        const QJsonObject failover = with(with(with(common("failover"), "from_source", "fec://239.255.1.1:5004"),
                                               "to_source", "https://video.example/live"),
                                          "reason", "no packets for 5 s");

        QTest::newRow("reception") << line(reception()) << Record::Type::Reception;
        QTest::newRow("reception, journal") << line(journal(reception())) << Record::Type::Reception;
        QTest::newRow("reception, no RTP")
            << line(with(reception(), "jitter_ms", QJsonValue::Null)) << Record::Type::Reception;
        QTest::newRow("reception, journal, no RTP")
            << line(journal(with(reception(), "jitter_ms", QJsonValue::Null))) << Record::Type::Reception;
        QTest::newRow("with CRLF") << line(reception()) + "\r" << Record::Type::Reception;
        QTest::newRow("session start") << line(start) << Record::Type::SessionStart;
        QTest::newRow("session start, journal") << line(journal(start)) << Record::Type::SessionStart;
        QTest::newRow("session end") << line(end) << Record::Type::SessionEnd;
        QTest::newRow("failover, journal") << line(journal(failover)) << Record::Type::Failover;
        const QJsonObject sourceSwitch = with(with(with(common("source_switch"), "from_source", "fec://239.255.1.1:5004"),
                                                   "to_source", "https://video.example/live"),
                                              "direction", "multicast_to_web");
        QTest::newRow("switch, journal") << line(journal(sourceSwitch)) << Record::Type::SourceSwitch;
        // No session_id, host or time: an older switch is accepted with date_stamp alone, although
        // a reception without time is skipped.
        QTest::newRow("switch as older viewers write it") << line(QJsonObject {{"record_type", "source_switch"},
                                                                      {"date_stamp", "2026-12-19 10:00:02.123"},
                                                                      {"user_id", "anna"},
                                                                      {"webinar_id", "allhands"},
                                                                      {"from_source", "fec://239.255.1.1:5004"},
                                                                      {"to_source", "https://video.example/live"},
                                                                      {"direction", "multicast_to_web"},
                                                                      {"version", "4.8.0"}})
                                                 << Record::Type::SourceSwitch;
        // There is no record_type, so the type has to come from the other fields. The row "no
        // type" in badLines_data shows that a lone webinar_id is not enough.
        QTest::newRow("older FEC record") << line(QJsonObject {{"date_stamp", "2026-12-19 10:00:02.123"},
                                                               {"user_id", "anna"},
                                                               {"webinar_id", "allhands"},
                                                               {"time_elapsed_since_session_start", 60},
                                                               {"packets_received_since_session_start", 123456},
                                                               {"version", "4.7.0 (1a2b3c4d)"},
                                                               {"session_status", "PLAYING"}})
                                          << Record::Type::LegacyFec;
        // 10:00:02.123 at +01:00 is 09:00:02.123 UTC, so goodLines expects the same timeMs as for
        // the Z form.
        QTest::newRow("time with an offset")
            << line(with(reception(), "time", "2026-12-19T10:00:02.123+01:00")) << Record::Type::Reception;
    }

    void goodLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(Record::Type, type);
        RecordReader reader;
        Record record;
        QVERIFY2(reader.read(line, &record), qPrintable(reader.stats().skippedBy.keys().join(", ")));
        QCOMPARE(record.type, type);
        QCOMPARE(record.webinarId, QStringLiteral("allhands"));
        // kSession mixes capitals and small letters so that the comparison below sees the reader
        // bring the id to lower case.
        if (type == Record::Type::Reception) {
            // Both shapes and both time forms give the same values.
            QCOMPARE(record.sessionId, kSession.toLower());
            QCOMPARE(record.timeMs, Q_INT64_C(1797670802123));
            QCOMPARE(record.lost, Q_INT64_C(50));
            QCOMPARE(record.recovered, Q_INT64_C(48));
            QCOMPARE(record.web, false);
            QCOMPARE(record.stallMs, Q_INT64_C(700));
        }
        // The search minds case, so SESSION_ID is found in the journal row and not in the older
        // viewer's. A plain JSON switch with a lower-case session_id would be expected to come out
        // without one, so adding such a row means changing this condition.
        if (type == Record::Type::SourceSwitch) {
            // The session's own switch, or an older viewer's, which names none.
            QCOMPARE(record.sessionId, line.contains("SESSION_ID") ? kSession.toLower() : QString());
            QCOMPARE(record.host, line.contains("SESSION_ID") ? QStringLiteral("desk-1") : QString());
            QVERIFY(record.toWeb);
        }
        QCOMPARE(reader.stats().records, Q_INT64_C(1));
        QCOMPARE(reader.stats().skipped, Q_INT64_C(0));
    }

    // Rows that must be skipped, each with the one reason it is counted under. Where a line is
    // wrong in two ways, the reason also fixes which check wins.
    void badLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reason");

        // reception() holds no nested objects, so this line has a single opening brace, and
        // replacing "{" below puts the extra keys in just once.
        const QByteArray good = line(reception());
        QTest::newRow("truncated") << good.left(good.size() / 2) << "not JSON (truncated or garbled)";
        QTest::newRow("garbage") << QByteArray("\x01\x02 hello") << "not JSON (truncated or garbled)";
        QTest::newRow("array") << QByteArray("[1,2,3]") << "not a JSON object";
        QTest::newRow("key twice") << QByteArray(good).replace("{", R"({"sources":[{"a":1}],"sources":[],)")
                                   << "a key given twice or escaped";
        QTest::newRow("key twice, nested")
            << QByteArray(good).replace("{", R"({"nested":{"a":{},"b":1,"a":2},)") << "a key given twice or escaped";
        QTest::newRow("escaped key") << QByteArray(good).replace("\"lost\"", "\"\\u006cost\"")
                                     << "a key given twice or escaped";
        QTest::newRow("invalid UTF-8") << QByteArray(good).replace("desk-1", "desk-\xff\xfe") << "not valid UTF-8";
        QTest::newRow("overlong UTF-8") << QByteArray(good).replace("desk-1", "desk-\xc0\xaf") << "not valid UTF-8";
        // These three bytes would be U+D800, half of a UTF-16 pair and no character by itself.
        QTest::newRow("surrogate in UTF-8")
            << QByteArray(good).replace("desk-1", "desk-\xed\xa0\x80") << "not valid UTF-8";
        // One byte past the limit. The x's are not JSON either, so the expected reason shows that
        // the length is judged first.
        QTest::newRow("over the bound") << QByteArray(RecordReader::kMaxLineBytes + 1, 'x')
                                        << QString("line longer than %1 bytes").arg(RecordReader::kMaxLineBytes);
        QTest::newRow("unknown type") << line(with(reception(), "record_type", "hello")) << "unknown record type";
        QTest::newRow("no type") << line(QJsonObject {{"webinar_id", "allhands"}}) << "no record type";
        QTest::newRow("missing field") << line(with(reception(), "lost", QJsonValue::Undefined))
                                       << "reception without lost";
        QTest::newRow("missing in journal")
            << line(journal(with(reception(), "time", QJsonValue::Undefined))) << "reception without time";
        QTest::newRow("huge value") << line(with(reception(), "bytes", 1e300)) << "reception with a bad bytes";
        QTest::newRow("huge in journal") << line(journal(with(reception(), "bytes", "99999999999999999999999")))
                                         << "reception with a bad bytes";
        QTest::newRow("negative") << line(with(reception(), "packets", -1)) << "reception with a bad packets";
        QTest::newRow("fraction") << line(with(reception(), "packets", 1.5)) << "reception with a bad packets";
        // In plain JSON a count must be a number, though a journal entry gives the same 1000 as
        // text. The shape of the line decides.
        QTest::newRow("count as text") << line(with(reception(), "packets", "1000")) << "reception with a bad packets";
        // Null is accepted for jitter_ms, so it has to be allowed field by field and not for
        // numbers in general.
        QTest::newRow("null where no null")
            << line(with(reception(), "bitrate_kbps", QJsonValue::Null)) << "reception with a bad bitrate_kbps";
        QTest::newRow("unknown kind") << line(with(reception(), "kind", "carrier pigeon"))
                                      << "reception with a bad kind";
        QTest::newRow("bad time") << line(with(reception(), "time", "2026-13-45T09:00:02.123Z"))
                                  << "reception with a bad time";
        // Without Z or an offset the moment would depend on the machine that reads the line.
        QTest::newRow("time without zone")
            << line(with(reception(), "time", "2026-12-19T09:00:02.123")) << "reception with a bad time";
        QTest::newRow("short session id")
            << line(with(reception(), "session_id", "abc")) << "reception with a bad session_id";
        // The reason names host and not the line length, so a string has a limit of its own, below
        // 10000 characters.
        QTest::newRow("huge string") << line(with(reception(), "host", QString(10000, 'h')))
                                     << "reception with a bad host";
        // journalctl prints a field with unprintable bytes as an array of numbers. It is put in
        // after journal(), which would have turned the array into text.
        QTest::newRow("binary journal field")
            << line(with(journal(reception()), "TAMSO_HOST", QJsonArray {100, 255})) << "reception with a bad host";
        QTest::newRow("journal flag") << line(journal(with(reception(), "muted", "maybe")))
                                      << "reception with a bad muted";
        QTest::newRow("another program") << line(with(journal(reception()), "SYSLOG_IDENTIFIER", "sshd"))
                                         << "journal entry of another program";
        QTest::newRow("plain journal entry")
            << line(QJsonObject {{"MESSAGE", "Started Session 3 of user anna."}, {"SYSLOG_IDENTIFIER", "systemd"}})
            << "journal entry of another program";
        // The good journal rows have no MESSAGE_ID, so it may be absent, but one that is there has
        // to fit.
        QTest::newRow("wrong MESSAGE_ID")
            << line(with(journal(reception()), "MESSAGE_ID", "7c64f3ebe19b4ec986cd547610809429"))
            << "MESSAGE_ID does not match the record type";
    }

    void badLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        RecordReader reader;
        Record record;
        QVERIFY(!reader.read(line, &record));
        QCOMPARE(reader.stats().skipped, Q_INT64_C(1));
        QCOMPARE(reader.stats().skippedBy.keys(), QStringList {reason});
        // The reader goes on with the next line.
        QVERIFY(reader.read(::line(reception()), &record));
    }

    void blankLinesAreNoLines()
    {
        RecordReader reader;
        Record record;
        // read() gives false here as it does for a bad line, so only the counters tell a blank
        // line from a skipped one.
        QVERIFY(!reader.read(QByteArray(" \r"), &record));
        QCOMPARE(reader.stats().lines, Q_INT64_C(0));
        QCOMPARE(reader.stats().skipped, Q_INT64_C(0));
    }

    void lineReaderDropsLongLines()
    {
        const int bound = 1000;
        // Five lines: a short one, one of exactly 1000 bytes, one of 1001, one of 200000 and a
        // last one without a line feed. The limit itself is allowed, and the line feed does not
        // count towards it.
        QByteArray input = "first\n" + QByteArray(bound, 'a') + "\n" + QByteArray(bound + 1, 'b') + "\n"
            + QByteArray(200000, 'c') + "\nlast";
        QBuffer buffer(&input);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        LineReader reader(&buffer, bound);
        QByteArray line;
        QCOMPARE(reader.next(&line), LineReader::Result::Line);
        QCOMPARE(line, QByteArray("first"));
        QCOMPARE(reader.next(&line), LineReader::Result::Line);
        QCOMPARE(line.size(), bound);
        // A long line is reported once, whatever its length, and its rest is thrown away: the
        // 200000 bytes must not come back in pieces or spill into "last".
        QCOMPARE(reader.next(&line), LineReader::Result::TooLong);
        QCOMPARE(reader.next(&line), LineReader::Result::TooLong);
        QCOMPARE(reader.next(&line), LineReader::Result::Line);
        QCOMPARE(line, QByteArray("last"));
        QCOMPARE(reader.next(&line), LineReader::Result::End);
    }

    void recordsReadTwiceCountOnce()
    {
        // The same session from the JSON log and from the collector: its minutes, its
        // failover and its switch count once.
        RecordReader reader;
        ReportAggregator aggregator;
        QJsonObject failover = with(with(with(common("failover"), "from_source", "a"), "to_source", "b"), "reason",
                                    "no packets");
        QJsonObject sourceSwitch = with(with(with(common("source_switch"), "from_source", "a"), "to_source", "b"),
                                        "direction", "multicast_to_web");
        for (int pass = 0; pass < 2; ++pass) {
            for (int minute = 1; minute <= 3; ++minute) {
                // Gives 09:01:30, 09:02:30 and 09:03:30, one interval_ms of 60000 apart, so the
                // three records follow on without overlap or gap.
                const QString time = QString("2026-12-19T09:%1:30.000Z").arg(minute, 2, 10, QLatin1Char('0'));
                Record record;
                QVERIFY(reader.read(line(with(reception(), "time", time)), &record));
                aggregator.add(record);
            }
            for (const QJsonObject &once : {failover, sourceSwitch}) {
                Record record;
                // The second pass gives these two in journal form, so repeats must be found from
                // the parsed record and not from the bytes.
                QVERIFY(reader.read(pass ? line(journal(once)) : line(once), &record));
                aggregator.add(record);
            }
        }
        // Half-minute stamps make a reception touch two clock minutes: 09:01:30 reaches back to
        // 09:00:30 and marks 09:00 and 09:01. The three together mark four, with 09:01 and 09:02
        // marked twice in a pass.
        const BroadcastSummary &b = aggregator.broadcasts().value("allhands");
        // Each reception covers the minute before it: 09:00 to 09:03.
        QCOMPARE(b.viewersByMinute.size(), 4);
        // One session is one viewer in a minute, also where two receptions or both passes fall on
        // it.
        for (const int viewers : b.viewersByMinute)
            QCOMPARE(viewers, 1);
        // The second pass repeats three receptions, the failover and the switch.
        QCOMPARE(b.repeatedRecords, qint64(5));
        QCOMPARE(b.switchesToWeb, qint64(1));
        const ReportAggregator::Figures f = ReportAggregator::figures(b);
        QCOMPARE(f.totals.failovers, qint64(1));
        // 3 * 50; counting both passes would give 300.
        QCOMPARE(f.totals.lost, qint64(150));
        QCOMPARE(f.totals.multicastMs, qint64(180000));
    }
};

// Runs with a QCoreApplication and no display. The class has Q_OBJECT in a .cpp file, so the
// generated .moc is included after it.
QTEST_GUILESS_MAIN(RecordReaderTest)
#include "tst_recordreader.moc"

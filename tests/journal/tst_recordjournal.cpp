// What a record becomes in the system log, and the writer that keeps a hung log from
// stopping its caller.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "app/inifileloader.h"
#include "diagnostics/journalwriter.h"
#include "diagnostics/recordjournal.h"
#include "messagecapture.h"

namespace {
// Turns an entry's field list into a map, so tests can compare fields without depending on their
// order. A repeated name aborts the run through qFatal(), because insert() would otherwise
// silently replace the first value and hide the duplicate. Gate::send() also calls this from the
// writer's thread.
QMap<QByteArray, QByteArray> fieldMap(const QList<Journal::Field> &fields)
{
    QMap<QByteArray, QByteArray> map;
    for (const Journal::Field &field : fields) {
        // A field given twice would reach the journal twice.
        if (map.contains(field.first))
            qFatal("field %s twice", field.first.constData());
        map.insert(field.first, field.second);
    }
    return map;
}

// A log that takes nothing until it is opened.
struct Gate
{
    // Guards open and messages, which the sending thread and the test's thread both touch.
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    // Atomic because send() sets it before taking the mutex, while the test polls it from its own
    // thread.
    std::atomic<bool> entered {false};
    QList<QByteArray> messages;

    // Stands in for the log's send function. It blocks its caller until release(), then stores
    // only the entry's MESSAGE. Once open, the gate stays open, so later sends pass straight
    // through.
    bool send(const JournalWriter::Entry &entry)
    {
        // Set before the wait, so the test can tell that an entry has been taken while its send
        // still hangs.
        entered = true;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers spurious wake-ups and a release() that came before the wait began.
        opened.wait(lock, [this] { return open; });
        messages.append(fieldMap(entry).value("MESSAGE"));
        return true;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }
};
} // namespace

// Checks entries two ways: straight from RecordJournal::entry(), and through a JournalWriter whose
// send function is a lambda, so no running system log is needed.
class RecordJournalTest : public QObject
{
    Q_OBJECT

private slots:
    // The record carries no record_type, yet the entry must be typed fec_reception. Keys gain the
    // TAMSO_ prefix, are upper-cased and have other characters replaced by underscores:
    // "odd-key.1" becomes TAMSO_ODD_KEY_1. Arrays and objects become compact JSON, and null
    // becomes the text "null".
    void fecRecordGetsItsTypeAndEveryField()
    {
        // The packet count does not fit in 32 bits and JSON holds it as a double, so this also
        // proves that it is written as plain digits, without an exponent.
        const QJsonObject record {{"date_stamp", "2026-12-19 10:00:12.000"},
                                  {"webinar_id", "town-hall"},
                                  {"time_elapsed_since_session_start", 60},
                                  {"packets_received_since_session_start", 123456789012.0},
                                  {"session_status", "PLAYING"},
                                  {"ratio", 0.25},
                                  {"muted", false},
                                  {"lost", QJsonArray {1, "two"}},
                                  {"where", QJsonObject {{"site", "Nord"}}},
                                  {"none", QJsonValue()},
                                  {"odd-key.1", "x\ny"}};
        const auto fields = fieldMap(RecordJournal::entry(record));
        const QMap<QByteArray, QByteArray> expected {
            {"SYSLOG_IDENTIFIER", "tamso"},
            {"MESSAGE_ID", "8f6c5cecbdbd4f0ba32c25a293b60673"},
            {"PRIORITY", "6"},
            {"MESSAGE", "Receiving town-hall: 123456789012 packets in 60 s, PLAYING"},
            {"TAMSO_RECORD_TYPE", "fec_reception"},
            {"TAMSO_DATE_STAMP", "2026-12-19 10:00:12.000"},
            {"TAMSO_WEBINAR_ID", "town-hall"},
            {"TAMSO_TIME_ELAPSED_SINCE_SESSION_START", "60"},
            {"TAMSO_PACKETS_RECEIVED_SINCE_SESSION_START", "123456789012"},
            {"TAMSO_SESSION_STATUS", "PLAYING"},
            {"TAMSO_RATIO", "0.25"},
            {"TAMSO_MUTED", "false"},
            {"TAMSO_LOST", "[1,\"two\"]"},
            {"TAMSO_WHERE", "{\"site\":\"Nord\"}"},
            {"TAMSO_NONE", "null"},
            {"TAMSO_ODD_KEY_1", "x\ny"},
        };
        // Comparing whole maps makes an unexpected extra field fail as well as a missing or wrong
        // one.
        QCOMPARE(fields, expected);
    }

    void typesGiveIdPriorityAndMessage_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QByteArray>("messageId");
        QTest::addColumn<QByteArray>("priority");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("switch") << QJsonObject {{"record_type", "source_switch"},
                                                {"from_source", "rtp://239.255.42.1:5004"},
                                                {"to_source", "https://example.test/live"}}
                                << QByteArray("34371a433b0543e69e4c0a6f6a4667cb") << QByteArray("6")
                                << QByteArray("Switched from rtp://239.255.42.1:5004 to https://example.test/live");
        QTest::newRow("join") << QJsonObject {{"record_type", "join"},
                                              {"webinar_id", "town-hall"},
                                              {"source", "rtp://239.255.42.1:5004"},
                                              {"join_ms", 840}}
                              << QByteArray("86e7897e4d5b4c87ba70833d8d3b1f62") << QByteArray("6")
                              << QByteArray("Joined town-hall on rtp://239.255.42.1:5004 in 840 ms");
        QTest::newRow("failover warns") << QJsonObject {{"record_type", "failover"}, {"webinar_id", "town-hall"}}
                                        << QByteArray("72e6cbff88784289a66043657c43be1e") << QByteArray("4")
                                        << QByteArray("failover record of town-hall");
        // Same type and id as the next row; only the stall count differs. Two stalls raise the
        // priority to 4, none leaves it at 6.
        QTest::newRow("stalled reception warns")
            << QJsonObject {{"record_type", "reception"}, {"stalls", 2}}
            << QByteArray("13d5986944c64770af5f2f6d75c3f632") << QByteArray("4") << QByteArray("reception record");
        QTest::newRow("smooth reception")
            << QJsonObject {{"record_type", "reception"}, {"stalls", 0}}
            << QByteArray("13d5986944c64770af5f2f6d75c3f632") << QByteArray("6") << QByteArray("reception record");
        // An empty id here means that the field must be absent, not present and empty.
        QTest::newRow("unknown type has no id")
            << QJsonObject {{"record_type", "later"}} << QByteArray() << QByteArray("6") << QByteArray("later record");
    }

    void typesGiveIdPriorityAndMessage()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QByteArray, messageId);
        QFETCH(QByteArray, priority);
        QFETCH(QByteArray, message);
        const auto fields = fieldMap(RecordJournal::entry(record));
        QCOMPARE(fields.value("MESSAGE_ID"), messageId);
        // value() returns an empty array for a missing key too, so the comparison above cannot
        // tell an absent MESSAGE_ID from an empty one.
        QCOMPARE(fields.contains("MESSAGE_ID"), !messageId.isEmpty());
        QCOMPARE(fields.value("PRIORITY"), priority);
        QCOMPARE(fields.value("MESSAGE"), message);
        QCOMPARE(fields.value("TAMSO_RECORD_TYPE"), record.value("record_type").toString().toUtf8());
    }

    // With room for three waiting entries, record 0 hangs in the send, 1 to 3 wait and 4 to 7 are
    // dropped, so four messages arrive in the end.
    void hungLogNeitherBlocksNorGrowsThenGetsEverythingInOrder()
    {
        // Declared before the writer so that it is destroyed after it: the send lambda holds a
        // reference to the gate.
        Gate gate;
        JournalWriter writer([&gate](const JournalWriter::Entry &entry, QString *) { return gate.send(entry); }, 3);
        RecordJournal journal(&writer);
        // The first is taken by the thread and hangs in the send; three wait; the rest are
        // refused at once.
        auto write = [&journal](int i) {
            journal.write(QJsonObject {{"record_type", "later"}, {"webinar_id", QString::number(i)}});
        };
        write(0);
        // Record 0 must have left the queue before the loop starts. If it still held one of the
        // three places, record 3 could be refused and the count below would fall short.
        QTRY_VERIFY_WITH_TIMEOUT(gate.entered, 10000);
        for (int i = 1; i < 8; ++i)
            write(i);
        // The send still hangs, so drain() has to give up after its 50 ms and report false.
        QVERIFY(!writer.drain(50));
        gate.release();
        // The messages are read below without the mutex, which relies on drain() returning true
        // only once the sends are over.
        QVERIFY(writer.drain(10000));
        QCOMPARE(gate.messages.size(), 4);
        QCOMPARE(gate.messages.first(), QByteArray("later record of 0"));
        // Refusing entries must not be permanent: after the backlog clears, a new record gets
        // through.
        journal.write(QJsonObject {{"record_type", "later"}, {"webinar_id", "after"}});
        QVERIFY(writer.drain(10000));
        QCOMPARE(gate.messages.last(), QByteArray("later record of after"));
    }

    // A log that fails is a warning; a machine that runs none is only noted.
    void failingLogIsReportedOncePerOutage_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("outage");
        QTest::newRow("log runs") << true
                                  << "W: Cannot write records to the system log, dropping them until it takes them "
                                     "again: \"Connection refused\"";
        QTest::newRow("no log here") << false
                                     << "I: No system log runs here; records are not sent to it until one does: "
                                        "\"Connection refused\"";
    }

    // Five records meet a log that fails three times and then recovers. Exactly two messages may
    // result: one for the whole outage, worded by whether a log is present, and one for the
    // recovery.
    void failingLogIsReportedOncePerOutage()
    {
        QFETCH(bool, present);
        QFETCH(QString, outage);
        std::atomic<int> calls {0};
        JournalWriter writer(
            [&calls](const JournalWriter::Entry &, QString *error) {
                *error = QStringLiteral("Connection refused");
                // Calls 1 to 3 return false, calls 4 and 5 return true.
                return ++calls > 3;
            },
            256, [present] { return present; });
        RecordJournal journal(&writer);
        MessageCapture capture;
        for (int i = 0; i < 5; ++i)
            journal.write(QJsonObject {{"record_type", "later"}});
        // Succeeds although three sends failed, so a failed entry counts as dealt with.
        QVERIFY(writer.drain(10000));
        QCOMPARE(capture.messagesWithLevel(), QStringList({outage, "I: The system log takes records again"}));
        // Five calls for five records show that a failed entry is not sent again.
        QCOMPARE(calls.load(), 5);
    }

    // The journal is on by default. Only false, off or 0 turn it off; a key without a value leaves
    // it on.
    void iniSwitchesTheJournalOffOnlyWhenAsked_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("on");
        // Holds a different key, so the setting keeps its default.
        QTest::newRow("absent") << QByteArray("appLog\n") << true;
        QTest::newRow("false") << QByteArray("journal=false\n") << false;
        QTest::newRow("off, any case") << QByteArray("journal=Off\n") << false;
        QTest::newRow("zero") << QByteArray("journal=0\n") << false;
        QTest::newRow("true") << QByteArray("journal=true\n") << true;
        QTest::newRow("bare key") << QByteArray("journal\n") << true;
        QTest::newRow("later line wins") << QByteArray("journal=false\njournal=true\n") << true;
    }

    void iniSwitchesTheJournalOffOnlyWhenAsked()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, on);
        IniSettings settings;
        // parse() needs somewhere to put environment variables; this test does not look at them.
        QList<QPair<QByteArray, QByteArray>> environment;
        IniFileLoader::parse(content, &settings, &environment);
        QCOMPARE(settings.journal, on);
    }
};

// Runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(RecordJournalTest)
#include "tst_recordjournal.moc"

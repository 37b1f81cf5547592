// Loss from RTP sequence numbers, driven with made-up packets.
#include <QtTest>

#include "network/rtplosscounter.h"

namespace {
// Builds minimal RTP packets, feeds their sequence numbers to RtpLossCounter and compares its
// received, expected and lost figures with tables worked out by hand. A default counter judges the
// run as a whole, so a late packet fills its gap. One from whilePlaying() decides as packets
// arrive: a gap becomes loss once the stream has moved far enough past it, and stays so.
QByteArray rtp(quint16 sequence, quint32 ssrc = 0x1234, quint8 payloadType = 96)
{
    // Twelve bytes of header and eight of payload; the timestamp in bytes 4 to 7 stays zero. The
    // 0x80 below is version 2 with no extras.
    QByteArray packet(20, '\0');
    packet[0] = char(0x80);
    packet[1] = char(payloadType);
    packet[2] = char(sequence >> 8);
    packet[3] = char(sequence & 0xff);
    for (int i = 0; i < 4; ++i)
        packet[8 + i] = char(ssrc >> (24 - 8 * i));
    return packet;
}
} // namespace

class RtpLossTest : public QObject
{
    Q_OBJECT

private slots:
    void loss_data()
    {
        QTest::addColumn<QList<int>>("sequences");
        QTest::addColumn<quint64>("expected");
        QTest::addColumn<quint64>("lost");
        QTest::newRow("in order") << QList<int> {10, 11, 12, 13} << quint64(4) << quint64(0);
        QTest::newRow("a gap") << QList<int> {10, 11, 14, 15} << quint64(6) << quint64(2);
        QTest::newRow("late, then filled") << QList<int> {10, 12, 11, 13} << quint64(4) << quint64(0);
        QTest::newRow("first ones out of order") << QList<int> {12, 10, 11} << quint64(3) << quint64(0);
        // 10 to 13 is four numbers and three of them came, so 1 is lost; counting the copies as
        // received would hide that.
        QTest::newRow("duplicates are no gain") << QList<int> {10, 11, 11, 11, 13} << quint64(4) << quint64(1);
        QTest::newRow("across the wrap") << QList<int> {65534, 65535, 1, 2} << quint64(5) << quint64(1);
        // A sender that started afresh far away: two runs, no false loss between them.
        QTest::newRow("a late duplicate after the wrap")
            << QList<int> {65535, 0, 1, 3, 65535, 0} << quint64(5) << quint64(1);
        // 100 to 103 expects 4 and lacks 102; 40000 to 40001 adds 2, which makes 6 expected and 1
        // lost.
        QTest::newRow("restart") << QList<int> {100, 101, 103, 40000, 40001} << quint64(6) << quint64(1);
    }

    void loss()
    {
        QFETCH(QList<int>, sequences);
        QFETCH(quint64, expected);
        QFETCH(quint64, lost);
        RtpLossCounter counter;
        for (int sequence : sequences)
            QVERIFY(counter.add(rtp(quint16(sequence)), QStringLiteral("10.0.0.1")));
        // A duplicate is received once.
        QCOMPARE(counter.received(), quint64(QSet<int>(sequences.begin(), sequences.end()).size()));
        QCOMPARE(counter.expected(), expected);
        QCOMPARE(counter.lost(), lost);
    }

    void streamsAreCountedApart()
    {
        // Two senders and two synchronisation sources, each numbering from its own start.
        RtpLossCounter counter;
        for (int i = 0; i < 5; ++i) {
            counter.add(rtp(quint16(100 + i), 1), QStringLiteral("10.0.0.1"));
            // Leaves out 9002, from the middle of its stream. Were the last number, 9004, dropped
            // instead, no later packet would reveal the gap.
            if (i != 2)
                counter.add(rtp(quint16(9000 + i), 2), QStringLiteral("10.0.0.1"));
            counter.add(rtp(quint16(500 + i), 1), QStringLiteral("10.0.0.2"));
        }
        QCOMPARE(counter.expected(), quint64(15));
        QCOMPARE(counter.lost(), quint64(1));
    }

    void onlyRtpIsCounted()
    {
        RtpLossCounter counter;
        // 200 & 0x7f is 72, the RTCP type as it looks with the marker bit clear; the next packet
        // carries the full 200.
        QVERIFY(!counter.add(rtp(1, 1, 200 & 0x7f), QStringLiteral("a"))); // an RTCP sender report
        QByteArray report = rtp(1);
        report[1] = char(200);
        QVERIFY(!counter.add(report, QStringLiteral("a")));
        QVERIFY(!counter.add(QByteArray("\x80\x60\x00", 3), QStringLiteral("a")));
        // G is 0x47, the sync byte of MPEG-TS, and its top two bits read as version 1, not 2.
        QVERIFY(!counter.add(QByteArray(188, 'G'), QStringLiteral("a"))); // MPEG-TS without RTP
        QCOMPARE(counter.received(), quint64(0));
        QCOMPARE(counter.expected(), quint64(0));
    }

    // As the popup shows it while the stream plays: only gaps that stay are loss.
    void whilePlaying_data()
    {
        QTest::addColumn<QList<int>>("sequences");
        QTest::addColumn<quint64>("lost");
        const int beyond = RtpLossCounter::playbackAllowance + 1;
        const auto run = [](int from, int to, QList<int> sequences = {}) {
            for (int sequence = from; sequence <= to; ++sequence)
                sequences << sequence;
            return sequences;
        };
        QList<int> secondPath; // each packet again 40 later, from before the first on
        // After the last pair 980 to 999 are still absent, yet no loss is expected for these
        // numbers from before the first, 1000.
        for (int sequence = 1000; sequence < 1020; ++sequence)
            secondPath << sequence << sequence - 40;
        QTest::newRow("a second path, late") << secondPath << quint64(0);
        QTest::newRow("copies") << QList<int> {10, 10, 11, 11, 12, 12} << quint64(0);
        QTest::newRow("pairs swapped") << QList<int> {11, 10, 13, 12, 15, 14} << quint64(0);
        QTest::newRow("a gap, not yet behind") << QList<int> {10, 11, 14} << quint64(0);
        // 11 is missing and the last number is 11 + playbackAllowance, far enough ahead for the
        // gap to be given up.
        QTest::newRow("a gap left behind") << run(12, 10 + beyond, {10}) << quint64(1);
        // The count never goes back: the popup showed it, and the jitter buffer gave up on it too.
        QTest::newRow("too late to fill it") << run(12, 10 + beyond, {10}) + QList<int> {11} << quint64(1);
        // 21 is only one behind 22, but the jump to 30000 ends the run, so the wait for it is
        // over.
        QTest::newRow("a restart judges the rest") << run(10, 20) + QList<int> {22, 30000} << quint64(1);
        QTest::newRow("across the wrap") << run(65534, 65535) + run(1, beyond) << quint64(1);
    }

    void whilePlaying()
    {
        QFETCH(QList<int>, sequences);
        QFETCH(quint64, lost);
        RtpLossCounter counter = RtpLossCounter::whilePlaying();
        for (int sequence : sequences)
            QVERIFY(counter.add(rtp(quint16(sequence)), QString()));
        QCOMPARE(counter.lost(), lost);
        QVERIFY(counter.lost() <= counter.expected());
    }
};

QTEST_APPLESS_MAIN(RtpLossTest)
#include "tst_rtploss.moc"

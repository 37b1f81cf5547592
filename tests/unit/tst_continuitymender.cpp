// Closing the gaps lost packets leave in a transport stream's continuity counters.
#include <QtTest>

#include "pipelines/continuitymender.h"

namespace {
// One packet of `pid` with counter `cc`; `payload` false for an adaptation field alone.
QByteArray packet(int pid, int cc, bool payload = true)
{
    // Setting the whole packet to 0xff first gives it its full 188 bytes, so the lines below need
    // to write just the four header bytes.
    QByteArray bytes(188, char(0xff));
    bytes[0] = char(0x47);
    // The PID is split over two bytes: 0x101 becomes 0x01 and 0x01. A PID above 0x1fff would spill
    // into the flag bits at the top of this byte.
    bytes[1] = char(pid >> 8);
    bytes[2] = char(pid & 0xff);
    // The upper half says whether there is payload (0x10) or an adaptation field alone (0x20), the
    // lower half is the counter. `cc` must stay within 0 to 15, or it would change those flags.
    bytes[3] = char((payload ? 0x10 : 0x20) | cc);
    return bytes;
}

// Reads the low four bits of each whole packet's fourth byte and leaves out a partial packet at
// the end. The sync byte is not checked, so a damaged packet still shows its counter.
QList<int> counters(const QByteArray &bytes)
{
    QList<int> found;
    for (int offset = 0; offset + 188 <= bytes.size(); offset += 188)
        found << (bytes[offset + 3] & 0x0f);
    return found;
}
} // namespace

class ContinuityMenderTest : public QObject
{
    Q_OBJECT

private slots:
    void mend_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<int>>("counters");
        QTest::addColumn<int>("gaps");
        const int v = 0x100;
        const int a = 0x101;
        QTest::newRow("whole") << packet(v, 14) + packet(v, 15) + packet(v, 0) << QList<int> {14, 15, 0} << 0;
        // After 3 comes 4, so the 6 is rewritten to 4 and counts as one gap, though two packets
        // are missing. The 7 follows the incoming 6 and becomes 5 without a second gap.
        QTest::newRow("two lost, then counting on from the mended number")
            << packet(v, 3) + packet(v, 6) + packet(v, 7) << QList<int> {3, 4, 5} << 1;
        // The first 5 is mended to 4. The second repeats the incoming number, so it gets 4 again
        // and opens no gap.
        QTest::newRow("a duplicate stays one")
            << packet(v, 3) + packet(v, 5) + packet(v, 5) + packet(v, 6) << QList<int> {3, 4, 4, 5} << 1;
        QTest::newRow("each stream counts apart")
            << packet(v, 1) + packet(a, 9) + packet(v, 3) + packet(a, 10) << QList<int> {1, 9, 2, 10} << 1;
        // The 7 sits in a packet without payload: it stays as it is, and the following 2 still
        // continues from 1.
        QTest::newRow("no payload, no count")
            << packet(v, 1) + packet(v, 7, false) + packet(v, 2) << QList<int> {1, 7, 2} << 0;
        QTest::newRow("null packets untouched") << packet(0x1fff, 0) + packet(0x1fff, 9) << QList<int> {0, 9} << 0;
        QByteArray lostSync = packet(v, 1) + packet(v, 8);
        // Offset 188 is the first byte of the second packet, its sync byte.
        lostSync[188] = char(0x00);
        QTest::newRow("no sync byte, left alone") << lostSync << QList<int> {1, 8} << 0;
    }

    void mend()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<int>, counters);
        QFETCH(int, gaps);
        ContinuityMender mender;
        // In datagrams of one packet, as a bare stream may come: the state carries over.
        int closed = 0;
        for (int offset = 0; offset < stream.size(); offset += 188)
            closed += mender.mend(reinterpret_cast<std::uint8_t *>(stream.data()) + offset, 188);
        // The leading :: is needed because the fetched local `counters` hides the function of that
        // name.
        QCOMPARE(::counters(stream), counters);
        QCOMPARE(closed, gaps);
    }
};

QTEST_APPLESS_MAIN(ContinuityMenderTest)
#include "tst_continuitymender.moc"

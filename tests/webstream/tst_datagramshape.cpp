// Which datagrams on a watched group count as the multicast source coming back.
#include <QtTest>

#include "network/datagramshape.h"

namespace {
// Each packet starts with 0x47 and is filled with its own index. With at most seven packets the
// filler never equals 0x47, so no false sync byte appears.
QByteArray packets(int count, int size = 188)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += char(0x47) + QByteArray(size - 1, char(i));
    return out;
}

// Version 2; `first` carries padding, extension and the number of contributing sources.
QByteArray rtp(int payloadType, const QByteArray &payload, quint8 first = 0x80)
{
    // Flags, marker with type, and ten fixed bytes make up the 12-byte RTP header.
    return QByteArray(1, char(first)) + char(payloadType) + QByteArray::fromHex("00010000000100000abc") + payload;
}
} // namespace

// Runs hand-built datagrams through two matchers: one for a transport stream with or without RTP,
// one for RTP with listed payload types.
class DatagramShapeTest : public QObject
{
    Q_OBJECT

private slots:
    void transportStream_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("matches");
        QTest::newRow("seven packets") << rtp(33, packets(7)) << true;
        QTest::newRow("one packet") << rtp(33, packets(1)) << true;
        // Senders use 33 or a dynamic type, and plenty send no RTP at all.
        QTest::newRow("dynamic payload type") << rtp(96, packets(7)) << true;
        QTest::newRow("bare packets") << packets(7) << true;
        QTest::newRow("a static type of another format") << rtp(26, packets(7)) << false;
        // 33 | 0x80 sets the top bit of the second byte; the lower seven still read 33.
        QTest::newRow("marker bit does not change the type") << rtp(33 | 0x80, packets(7)) << true;
        QTest::newRow("version 1") << rtp(33, packets(7), 0x40) << false;
        QTest::newRow("no payload") << rtp(33, QByteArray()) << false;
        QTest::newRow("packets of 187 bytes") << rtp(33, packets(7, 187)) << false;
        QTest::newRow("a packet cut short") << rtp(33, packets(7).left(7 * 188 - 1)) << false;
        QByteArray unsynced = packets(7);
        // Offset 564 starts the fourth packet, so checking only the first would miss this.
        unsynced[3 * 188] = 0;
        QTest::newRow("a packet without its sync byte") << rtp(33, unsynced) << false;
        // The low four bits of 0x82 announce two sources of four bytes each, the eight bytes to
        // skip.
        QTest::newRow("two contributing sources") << rtp(33, QByteArray(8, 1) + packets(7), 0x82) << true;
        // 0x8f announces 15 sources, 60 bytes, but only 8 follow.
        QTest::newRow("contributing sources past the end") << rtp(33, QByteArray(8, 1), 0x8f) << false;
        QTest::newRow("header extension")
            << rtp(33, QByteArray::fromHex("beef0001") + QByteArray(4, 0) + packets(2), 0x90) << true;
        QTest::newRow("extension past the end") << rtp(33, QByteArray::fromHex("beefffff") + packets(2), 0x90) << false;
        // The last byte claims 4 bytes of padding where 3 were added: 376 + 3 - 4 = 375, no
        // multiple of 188.
        QTest::newRow("padding") << rtp(33, packets(2) + QByteArray::fromHex("000004"), 0xa0) << false;
        QTest::newRow("padding counted") << rtp(33, packets(2) + QByteArray::fromHex("00000004"), 0xa0) << true;
        QTest::newRow("padding larger than the datagram") << rtp(33, QByteArray::fromHex("ff"), 0xa0) << false;
        QTest::newRow("short header") << QByteArray::fromHex("8021000100") << false;
        // 1328 is 12 + 7 * 188, the right length, but 0x47 carries version 1 and 1328 is no
        // multiple of 188.
        QTest::newRow("noise") << QByteArray(1328, char(0x47)) << false;
    }
    void transportStream()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, matches);
        QCOMPARE(DatagramShape::transportStream().matches(datagram), matches);
    }

    void rtpPayloadTypes_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("matches");
        QTest::newRow("first type") << rtp(96, QByteArray(100, 1)) << true;
        QTest::newRow("second type") << rtp(100, QByteArray(20, 1)) << true;
        // A valid transport stream is still refused, because 33 is not in the list.
        QTest::newRow("a transport stream") << rtp(33, packets(7)) << false;
        QTest::newRow("empty") << rtp(96, QByteArray()) << false;
    }
    void rtpPayloadTypes()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, matches);
        QCOMPARE(DatagramShape::rtp({96, 100}).matches(datagram), matches);
    }
};

QTEST_GUILESS_MAIN(DatagramShapeTest)
#include "tst_datagramshape.moc"

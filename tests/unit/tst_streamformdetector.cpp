// Telling a transport stream in RTP from a bare one, and both from other datagrams.
#include <QtTest>

#include "network/streamformdetector.h"

using Form = StreamFormDetector::Form;
Q_DECLARE_METATYPE(StreamFormDetector::Form)

namespace {
QByteArray packets(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += char(0x47) + QByteArray(187, char(0x11));
    return bytes;
}

// Version 2, `flags` in the low bits of the first byte (padding, extension, CSRC count).
QByteArray rtpHeader(int payloadType, int flags = 0)
{
    QByteArray header(12, char(0));
    header[0] = char(0x80 | flags);
    header[1] = char(payloadType);
    return header;
}
} // namespace

class StreamFormDetectorTest : public QObject
{
    Q_OBJECT

private slots:
    void classify_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<Form>("form");
        QTest::newRow("7 bare packets") << packets(7) << Form::TransportStream;
        QTest::newRow("one bare packet") << packets(1) << Form::TransportStream;
        QTest::newRow("a bare packet lost its sync") << packets(6) + QByteArray(188, char(0x11)) << Form::Undecided;
        QTest::newRow("bare, cut short") << packets(7).left(1315) << Form::Undecided;
        QTest::newRow("rtp, payload type 33") << rtpHeader(33) + packets(7) << Form::Rtp;
        QTest::newRow("rtp, dynamic payload type") << rtpHeader(96) + packets(7) << Form::Rtp;
        QTest::newRow("rtp, marker bit") << rtpHeader(0x80 | 33) + packets(7) << Form::Rtp;
        QTest::newRow("rtp, a static type of another format") << rtpHeader(26) + packets(7) << Form::Undecided;
        QTest::newRow("rtp, two CSRCs") << rtpHeader(33, 2) + QByteArray(8, char(0)) + packets(7) << Form::Rtp;
        QTest::newRow("rtp, an extension of one word") << rtpHeader(33, 0x10) + QByteArray("\xbe\xde\x00\x01", 4)
                + QByteArray(4, char(0)) + packets(7) << Form::Rtp;
        QTest::newRow("rtp, an extension longer than the datagram")
            << rtpHeader(33, 0x10) + QByteArray("\xbe\xde\xff\xff", 4) + packets(1) << Form::Undecided;
        QTest::newRow("rtp, padded") << rtpHeader(33, 0x20) + packets(7) + QByteArray("\0\0\x03", 3) << Form::Rtp;
        QTest::newRow("rtp, padding beyond the datagram")
            << rtpHeader(33, 0x20) + packets(1) + QByteArray(1, char(0xff)) << Form::Undecided;
        QTest::newRow("rtp, no payload") << rtpHeader(33) << Form::Undecided;
        QTest::newRow("rtp version 1") << QByteArray(1, char(0x40)) + rtpHeader(33).mid(1) + packets(7)
                                       << Form::Undecided;
        QTest::newRow("a header alone") << QByteArray(4, char(0x80)) << Form::Undecided;
        QTest::newRow("empty") << QByteArray() << Form::Undecided;
    }

    void classify()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(Form, form);
        QCOMPARE(StreamFormDetector::classify(reinterpret_cast<const unsigned char *>(datagram.constData()),
                                              std::size_t(datagram.size())),
                 form);
    }

    void firstStreamDecides()
    {
        StreamFormDetector detector;
        const QByteArray junk(1316, char(0x11));
        const QByteArray rtp = rtpHeader(33) + packets(7);
        const QByteArray bare = packets(7);
        auto feed = [&detector](const QByteArray &datagram) {
            return detector.feed(reinterpret_cast<const unsigned char *>(datagram.constData()),
                                 std::size_t(datagram.size()));
        };
        QCOMPARE(feed(junk), Form::Undecided);
        QCOMPARE(feed(rtp), Form::Rtp);
        // Decided for good: later datagrams change nothing.
        QCOMPARE(feed(bare), Form::Rtp);
        QCOMPARE(feed(junk), Form::Rtp);
    }

    void onlyJunkDecidesNeitherAtTheLimit()
    {
        StreamFormDetector detector;
        const QByteArray junk(1316, char(0x11));
        for (int i = 1; i < StreamFormDetector::neitherLimit; ++i)
            QCOMPARE(detector.feed(reinterpret_cast<const unsigned char *>(junk.constData()), std::size_t(junk.size())),
                     Form::Undecided);
        QCOMPARE(detector.feed(reinterpret_cast<const unsigned char *>(junk.constData()), std::size_t(junk.size())),
                 Form::Neither);
        QCOMPARE(detector.rejected(), StreamFormDetector::neitherLimit);
    }
};

QTEST_APPLESS_MAIN(StreamFormDetectorTest)
#include "tst_streamformdetector.moc"

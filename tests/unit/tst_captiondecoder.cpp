// CEA-608 caption bytes into the text on screen: the three caption styles, the doubled
// control codes encoders send, the other channels sharing the bytes, the extra characters.
#include <QtTest>

#include "pipelines/captiondecoder.h"

namespace {
// Control codes of channel 1 (first byte 0x14), then a preamble for the last row.
const QByteArray resumeLoading("\x14\x20", 2);
const QByteArray endOfCaption("\x14\x2f", 2);
const QByteArray eraseShown("\x14\x2c", 2);
const QByteArray rollUp2("\x14\x25", 2);
const QByteArray carriageReturn("\x14\x2d", 2);
const QByteArray paintOn("\x14\x29", 2);
const QByteArray lastRow("\x14\x60", 2);

QByteArray twice(const QByteArray &code)
{
    return code + code;
}

// The text as pairs, padded with a null byte to a whole pair.
QByteArray chars(QByteArray text)
{
    if (text.size() % 2)
        text += '\0';
    return text;
}

QByteArray withParity(QByteArray bytes)
{
    for (char &c : bytes) {
        const uint8_t b = uint8_t(c) & 0x7F;
        c = char(qPopulationCount(b) % 2 ? b : b | 0x80);
    }
    return bytes;
}

// Every pair fed in turn; the text after the last.
QString feed(CaptionDecoder &decoder, const QByteArray &bytes)
{
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        decoder.feedPair(uint8_t(bytes[i]), uint8_t(bytes[i + 1]));
    return decoder.text();
}
} // namespace

class CaptionDecoderTest : public QObject
{
    Q_OBJECT

private slots:
    void screen_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QByteArray popOn = twice(resumeLoading) + twice(lastRow) + chars("HELLO") + twice(endOfCaption);
        QTest::newRow("pop-on") << popOn << "HELLO";
        QTest::newRow("pop-on with parity bits") << withParity(popOn) << "HELLO";
        QTest::newRow("pop-on, loaded but not shown") << twice(resumeLoading) + twice(lastRow) + chars("HELLO") << "";
        // Sent once each, the second end of caption swaps the hidden page back.
        QTest::newRow("two captions, each code doubled")
            << popOn + twice(resumeLoading) + twice(lastRow) + chars("WORLD") + twice(endOfCaption) << "WORLD";
        QTest::newRow("erased") << popOn + twice(eraseShown) << "";
        QTest::newRow("roll-up keeps two rows") << twice(rollUp2) + chars("ONE") + twice(carriageReturn) + chars("TWO")
                + twice(carriageReturn)
                + chars("THREE") << "TWO\nTHREE";
        QTest::newRow("paint-on shows at once") << twice(paintOn) + twice(lastRow) + chars("NOW") << "NOW";
        QTest::newRow("backspace") << twice(paintOn) + twice(lastRow) + chars("NOX") + twice(QByteArray("\x14\x21", 2))
                                   << "NO";
        // Channel 2's codes (0x1c) and the characters after them belong to another caption.
        QTest::newRow("channel 2 left out")
            << popOn + twice(QByteArray("\x1c\x29", 2)) + twice(QByteArray("\x1c\x60", 2)) + chars("OTHER") << "HELLO";
        QTest::newRow("basic set's own letters")
            << twice(paintOn) + twice(lastRow) + chars(QByteArray("se\x7e\x6fr \x2a", 7))
            << QString::fromUtf8("señor á");
        // An extended character takes the place of the plain one sent before it.
        QTest::newRow("extended character") << twice(paintOn) + twice(lastRow) + chars("E") + QByteArray("\x12\x21", 2)
                + chars("T") << QString::fromUtf8("ÉT");
        QTest::newRow("special character")
            << twice(paintOn) + twice(lastRow) + QByteArray("\x11\x37", 2) << QString::fromUtf8("♪");
        QTest::newRow("a preamble moves to its row") << twice(paintOn) + twice(QByteArray("\x14\x72", 2)) + chars("X")
                + twice(QByteArray("\x14\x40", 2))
                + chars("Y") << "Y\nX";
    }

    void screen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        CaptionDecoder decoder;
        QCOMPARE(feed(decoder, bytes), text);
    }

    void ccDataTakesOnlyValidFieldOnePairs()
    {
        CaptionDecoder decoder;
        const QByteArray popOn = twice(paintOn) + twice(lastRow) + chars("OK");
        QByteArray ccData;
        for (int i = 0; i < popOn.size(); i += 2) {
            // Field 1, valid; an invalid one and a field-2 one beside it carry other text.
            ccData += char(0xfc) + popOn.mid(i, 2);
            ccData += QByteArray("\xf8\x58\x58", 3) + QByteArray("\xfd\x5a\x5a", 3);
        }
        QVERIFY(decoder.feedCcData(reinterpret_cast<const uint8_t *>(ccData.constData()), size_t(ccData.size())));
        QCOMPARE(decoder.text(), QStringLiteral("OK"));
        QVERIFY(decoder.carried());
    }

    void paddingIsNoCaption()
    {
        CaptionDecoder decoder;
        feed(decoder, withParity(QByteArray(40, '\0')));
        QVERIFY(!decoder.carried());
        QCOMPARE(decoder.text(), QString());
    }
};

QTEST_APPLESS_MAIN(CaptionDecoderTest)
#include "tst_captiondecoder.moc"

// What a link typed into the window stands for, before the launch's own checks.
#include <QtTest>

#include "app/tamsoapp.h"

// Passes typed text to launchUrlOfTypedLink and compares both of its results: the launch URL it
// returns and the refusal text it writes through its second argument. The rows of forms_data hold
// accepted and refused inputs, and forms runs once for each of them.
class TypedLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void forms_data()
    {
        QTest::addColumn<QString>("typed");
        // The launch URL, or empty for a refusal.
        QTest::addColumn<QString>("launch");

        // A link already in the tamso scheme has to come back unchanged, its skin parameter
        // included.
        const QString tamso = QStringLiteral("tamso://play?globalUrl=fec://239.255.43.1:6000&skin=google");
        QTest::newRow("tamso link as it is") << tamso << tamso;
        QTest::newRow("blanks around a paste") << "  " + tamso + "\n" << tamso;
        // With nothing in front of the @, the @ itself is dropped from the launch URL; a named
        // sender keeps it.
        QTest::newRow("any sender") << "rtp://@239.255.42.1:5004"
                                    << "tamso://play?globalUrl=rtp://239.255.42.1:5004";
        // The upper-case scheme and udp both end up as lower-case rtp.
        QTest::newRow("udp is passthrough too") << "UDP://@239.255.42.1:5004"
                                                << "tamso://play?globalUrl=rtp://239.255.42.1:5004";
        QTest::newRow("one sender") << "rtp://192.0.2.7@232.1.2.3:5004"
                                    << "tamso://play?globalUrl=rtp://192.0.2.7@232.1.2.3:5004";
        QTest::newRow("IPv6 group") << "rtp://@[ff15::42]:5004"
                                    << "tamso://play?globalUrl=rtp://[ff15::42]:5004";
        // Same group and port as the accepted row, so the missing @ alone decides.
        QTest::newRow("no @") << "rtp://239.255.42.1:5004" << QString();
        QTest::newRow("no port") << "rtp://@239.255.42.1" << QString();
        QTest::newRow("a path after the port") << "rtp://@239.255.42.1:5004/x" << QString();
        QTest::newRow("a unicast group") << "udp://@10.1.2.3:5004" << QString();
        QTest::newRow("a name for the group") << "rtp://@example.invalid:5004" << QString();
        QTest::newRow("another scheme") << "gst-pipeline://videotestsrc" << QString();
        QTest::newRow("a web page") << "https://127.0.0.1/live.m3u8" << QString();
        QTest::newRow("nothing") << "   " << QString();
    }

    void forms()
    {
        QFETCH(QString, typed);
        QFETCH(QString, launch);
        QString refusal;
        QCOMPARE(launchUrlOfTypedLink(typed, &refusal), launch);
        // A refusal always says why.
        QCOMPARE(refusal.isEmpty(), !launch.isEmpty());
    }
};

QTEST_APPLESS_MAIN(TypedLinkTest)
#include "tst_typedlink.moc"

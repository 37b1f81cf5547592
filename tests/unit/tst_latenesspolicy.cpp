// When the video sink stops showing every late frame, and when it starts again.
#include <QtTest>

#include "pipelines/latenesspolicy.h"

using Mode = LatenessPolicy::Mode;
// Needed for the mode to be a test data column, which is stored as a QVariant.
Q_DECLARE_METATYPE(LatenessPolicy::Mode)
// Frames every 20 ms, each as late as the first number says (ms), for as long as the second.
using Spans = QList<QPair<qint64, qint64>>;

// Each row is a made-up timeline fed frame by frame to a fresh policy, and only the mode at its
// end is compared.
class LatenessPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void feed_data()
    {
        QTest::addColumn<Spans>("spans");
        QTest::addColumn<Mode>("mode");
        QTest::newRow("on time") << Spans {{0, 60000}} << Mode::ShowEveryFrame;
        // 1500 ms of lateness is still tolerated, while the 2500 ms in the next row are not.
        QTest::newRow("a short burst behind") << Spans {{0, 1000}, {200, 1500}, {0, 1000}} << Mode::ShowEveryFrame;
        QTest::newRow("behind for long") << Spans {{0, 1000}, {100, 2500}} << Mode::DropLateFrames;
        // Two frames on time (40 ms) restart the measure, so the two late spans do not add up to
        // 3000 ms.
        QTest::newRow("bursts with breaks between")
            << Spans {{100, 1500}, {0, 40}, {100, 1500}} << Mode::ShowEveryFrame;
        // A span of 20 ms is a single frame: 600 ms late is enough to switch without any waiting.
        QTest::newRow("far behind at once") << Spans {{0, 1000}, {600, 20}} << Mode::DropLateFrames;
        QTest::newRow("caught up, not long enough") << Spans {{100, 3000}, {0, 20000}} << Mode::DropLateFrames;
        QTest::newRow("caught up for long") << Spans {{100, 3000}, {0, 31000}} << Mode::ShowEveryFrame;
        // One late frame restarts the wait for recovery. The 40 s on time count as two spans of 20
        // s, each too short, whereas 31 s in one piece are enough in the row above.
        QTest::newRow("caught up, interrupted")
            << Spans {{100, 3000}, {0, 20000}, {100, 20}, {0, 20000}} << Mode::DropLateFrames;
    }

    void feed()
    {
        QFETCH(Spans, spans);
        QFETCH(Mode, mode);
        LatenessPolicy policy;
        qint64 now = 0;
        Mode last = policy.mode();
        for (const auto &span : spans) {
            // `now` runs on across spans, so the policy sees one unbroken clock. A span of 1000 ms
            // feeds 50 frames.
            for (qint64 end = now + span.second; now < end; now += 20)
                last = policy.feed(span.first, now);
        }
        QCOMPARE(last, mode);
        QCOMPARE(policy.mode(), mode);
    }
};

QTEST_APPLESS_MAIN(LatenessPolicyTest)
#include "tst_latenesspolicy.moc"

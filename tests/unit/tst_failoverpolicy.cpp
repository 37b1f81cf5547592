// The failover decisions: the walk over the sources, the pauses, giving up.
#include <QtTest>

#include "pipelines/failoverpolicy.h"

// Replays a string of events against one policy and compares its decisions, written as text. The
// caller holds the current source index, and the policy gets it with each failure.
class FailoverPolicyTest : public QObject
{
    Q_OBJECT

private slots:
    // `events`: E a failure by error, T one after a time-out, N a source that can never
    // play, P a picture, R a restart request. `decisions`: one per failure, "next index:pause ms", or "X" for giving up.
    void decisions_data()
    {
        QTest::addColumn<int>("sources");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("decisions");
        // The first failure moves from source 0 to 1 at once. The second closes the round back at
        // 0 and waits 1000 ms, and the next full round waits 2000 ms.
        QTest::newRow("errors pause once a round") << 2 << 0 << "EEEE"
                                                   << "1:0 0:1000 1:0 0:2000";
        // With one source each failure is a whole round. Doubling 16000 would give 32000, so the
        // cap of 30000 takes over and holds.
        QTest::newRow("the pause doubles up to 30 s") << 1 << 0 << "EEEEEEE"
                                                      << "0:1000 0:2000 0:4000 0:8000 0:16000 0:30000 0:30000";
        // The round with the time-out closes without a pause. That does not use up a step of the
        // doubling: the next round, errors alone, starts at 1000 ms.
        QTest::newRow("a time-out in the round waited already") << 2 << 0 << "TEEE"
                                                                << "1:0 0:0 1:0 0:1000";
        QTest::newRow("a time-out after errors") << 2 << 0 << "ET"
                                                 << "1:0 0:0";
        QTest::newRow("a picture starts over") << 1 << 0 << "EEPE"
                                               << "0:1000 0:2000 0:1000";
        // A round is counted from the last picture, not from source 0. After the picture on source
        // 1 its failure goes to 0 at once, and the failure of 0 then completes the round with 1000
        // ms.
        QTest::newRow("a picture ends the round") << 2 << 0 << "EPEE"
                                                  << "1:0 0:0 1:1000";
        // A limit of 3 allows three moves. The fourth failure gives up, and so does the fifth.
        QTest::newRow("gives up at the limit and stays") << 2 << 3 << "EEEEE"
                                                         << "1:0 0:1000 1:0 X X";
        // The restart clears the given-up state but keeps the count of 1, so the very next failure
        // gives up again.
        QTest::newRow("a restart does not lower the count") << 2 << 1 << "EERE"
                                                            << "1:0 X X";
        // A maximum of 0 sets no limit, so giving up here comes from both sources having failed as
        // hopeless in one round.
        QTest::newRow("a round of hopeless sources gives up without a limit") << 2 << 0 << "NN"
                                                                              << "1:0 X";
        QTest::newRow("one hopeful source keeps the walk going") << 2 << 0 << "NENE"
                                                                 << "1:0 0:1000 1:0 0:2000";
        // With no sources the index is -1 and stays there, while the pauses double as they do for
        // a single source.
        QTest::newRow("no sources, the test pattern") << 0 << 0 << "EE"
                                                      << "-1:1000 -1:2000";
    }

    void decisions()
    {
        QFETCH(int, sources);
        QFETCH(int, maximum);
        QFETCH(QString, events);
        QFETCH(QString, decisions);

        FailoverPolicy policy;
        int index = sources > 0 ? 0 : -1;
        QStringList got;
        for (const QChar event : events) {
            if (event == QLatin1Char('P')) {
                policy.reset();
                continue;
            }
            if (event == QLatin1Char('R')) {
                policy.resume();
                QVERIFY(!policy.gaveUp());
                continue;
            }
            // The first argument is true for both E and N, since only T stands for a time-out. N
            // is told apart by the last argument.
            const FailoverPolicy::Decision next = policy.onFailure(event != QLatin1Char('T'), index, sources, maximum,
                                                                   event == QLatin1Char('N'));
            QCOMPARE(policy.gaveUp(), next.gaveUp);
            if (next.gaveUp) {
                got << QStringLiteral("X");
                // Giving up leaves the index on the source that failed.
                QCOMPARE(next.nextIndex, index);
                continue;
            }
            // The decision's index is the source that the next event happens to.
            index = next.nextIndex;
            got << QStringLiteral("%1:%2").arg(next.nextIndex).arg(next.pauseMs);
        }
        QCOMPARE(got.join(QLatin1Char(' ')), decisions);
    }

    // Every failure before the limit counts; giving up adds none.
    void countsFailures()
    {
        FailoverPolicy policy;
        // The limit is 2, so the first two failures count and the other three only meet the
        // given-up state.
        for (int i = 0; i < 5; ++i)
            policy.onFailure(true, 0, 3, 2);
        QCOMPARE(policy.failureCount(), 2);
        QVERIFY(policy.gaveUp());
    }
};

QTEST_APPLESS_MAIN(FailoverPolicyTest)
#include "tst_failoverpolicy.moc"

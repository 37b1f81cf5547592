// Reports from other threads reach the inbox's thread whole, once each, in the order each
// thread sent them; the missing audio output is told once however many threads find it.
#include <QtTest>

#include <algorithm>
#include <thread>
#include <vector>

#include "pipelines/failureinbox.h"

namespace {
// Sender 2 says what it found wrong with the stream.
ErrorCause causeOf(quint64 sender)
{
    ErrorCause cause;
    if (sender == 2) {
        cause.kind = ErrorCause::Kind::NotPlayable;
        cause.told = QStringLiteral("no picture in the stream");
    }
    return cause;
}
} // namespace

// Sender threads put numbered reports into one inbox, and the test thread collects them by attempt
// to check content, order, number and receiving thread.
class FailureInboxTest : public QObject
{
    Q_OBJECT

private slots:
    void reportsFromManyThreads()
    {
        FailureInbox inbox;
        const int threads = 4;
        const int each = 500;
        QHash<quint64, QList<int>> seen;
        bool elsewhere = false;
        // With `this` as context the lambda runs in the test object's thread, so `seen` and
        // `elsewhere` need no lock.
        connect(&inbox, &FailureInbox::reported, this,
                [&](quint64 attempt, PipelineManager::Failure failure, const QString &reason, bool noRoute,
                    const ErrorCause &cause) {
                    elsewhere = elsewhere || QThread::currentThread() != thread();
                    QCOMPARE(failure,
                             attempt % 2 ? PipelineManager::Failure::Error : PipelineManager::Failure::Silence);
                    // The attempt number is the sender's number, so each field can be checked
                    // against what that sender put in. Sender 3 is the one that reports a missing
                    // route.
                    QCOMPARE(noRoute, attempt == 3);
                    QCOMPARE(cause.told, causeOf(attempt).told);
                    QCOMPARE(cause.kind, causeOf(attempt).kind);
                    // The reason carries the sender's running number, which makes a lost, repeated
                    // or reordered report visible in the list.
                    seen[attempt].append(reason.toInt());
                });
        std::vector<std::thread> senders;
        for (quint64 t = 0; t < threads; ++t)
            senders.emplace_back([&inbox, t]() {
                for (int i = 0; i < each; ++i)
                    inbox.put(t, t % 2 ? PipelineManager::Failure::Error : PipelineManager::Failure::Silence,
                              QString::number(i), t == 3, causeOf(t));
            });
        // This thread handles no events while it joins, so put() has to return without waiting for
        // a report to be received.
        for (std::thread &sender : senders)
            sender.join();
        QList<int> expected;
        for (int i = 0; i < each; ++i)
            expected.append(i);
        // The QTRY macros run the event loop while they wait, which lets the queued reports
        // arrive. First each sender must have shown up, then each list must be full.
        QTRY_COMPARE(seen.size(), threads);
        // Using >= lets a list with a repeated report end the wait, and the exact comparison below
        // then fails on it.
        QTRY_VERIFY(std::all_of(seen.cbegin(), seen.cend(), [&](const QList<int> &got) { return got.size() >= each; }));
        for (const QList<int> &got : qAsConst(seen))
            QCOMPARE(got, expected);
        QVERIFY(!elsewhere);
    }

    void noSoundOnce()
    {
        FailureInbox inbox;
        QSignalSpy told(&inbox, &FailureInbox::noSound);
        std::vector<std::thread> finders;
        for (int t = 0; t < 4; ++t)
            finders.emplace_back([&inbox]() {
                for (int i = 0; i < 100; ++i)
                    inbox.putNoSound();
            });
        for (std::thread &finder : finders)
            finder.join();
        // 400 calls must give one signal. No event loop runs before this check, so the signal must
        // have been emitted by the time the threads are joined.
        QCOMPARE(told.count(), 1);
    }
};

// A core application is needed here, because reports from other threads are delivered through its
// event loop.
QTEST_GUILESS_MAIN(FailureInboxTest)
#include "tst_failureinbox.moc"

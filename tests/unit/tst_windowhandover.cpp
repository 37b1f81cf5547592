// When a scene that came before any pipeline is looked at again.
#include <QtTest>

#include "pipelines/windowhandover.h"
#include "ui/videoelement.h"

// Checks how often WindowHandOver emits retry after attach has accepted a scene and offer was
// called with a null first argument. The retry handler attaches and offers again, so one retry can
// lead to the next and the count shows where that chain ends.
class WindowHandOverTest : public QObject
{
    Q_OBJECT

private slots:
    void aSceneWithoutVideo()
    {
        QObject root;
        WindowHandOver hand(1);
        // The bare QObject contains no video element, and a null root has nothing to search.
        QVERIFY(!hand.attach(&root, QUrl()));
        QVERIFY(!hand.attach(nullptr, QUrl()));
    }

    void retries_data()
    {
        QTest::addColumn<bool>("nativePlayer");
        QTest::addColumn<bool>("walking");
        QTest::addColumn<int>("retries");
        QTest::newRow("nothing to show: up to the limit") << false << false << WindowHandOver::kRetryLimit;
        QTest::newRow("the native player shows the picture") << true << false << 0;
        QTest::newRow("the walk over the sources goes on") << false << true << 0;
    }

    void retries()
    {
        QFETCH(bool, nativePlayer);
        QFETCH(bool, walking);
        QFETCH(int, retries);
        QObject root;
        root.setProperty("usingNativePlayer", nativePlayer);
        auto *video = new VideoElement;
        video->setObjectName(QStringLiteral("videoel"));
        // The root owns the element. As hand is declared later, it is destroyed before both.
        video->setParent(&root);
        const QUrl url(QStringLiteral("qrc:/main.qml"));
        WindowHandOver hand(1);
        int count = 0;
        connect(&hand, &WindowHandOver::retry, this, [&](QObject *again, const QUrl &againUrl) {
            ++count;
            QCOMPARE(again, &root);
            QCOMPARE(againUrl, url);
            QVERIFY(hand.attach(again, againUrl));
            hand.offer(nullptr, walking);
        });
        QVERIFY(hand.attach(&root, url));
        hand.offer(nullptr, walking);
        QTRY_COMPARE(count, retries);
        // QTRY_COMPARE returns as soon as the count fits, which for 0 is at once; the wait gives a
        // surplus retry time to show.
        QTest::qWait(50);
        QCOMPARE(count, retries);
    }

    // A scene that went before its retry is not looked at.
    void aSceneThatWent()
    {
        auto *root = new QObject;
        auto *video = new VideoElement;
        video->setObjectName(QStringLiteral("videoel"));
        video->setParent(root);
        WindowHandOver hand(1);
        QSignalSpy again(&hand, &WindowHandOver::retry);
        QVERIFY(hand.attach(root, QUrl()));
        hand.offer(nullptr, false);
        // No event loop runs between offer and this delete, so a delayed retry would fall into the
        // wait below.
        delete root;
        QTest::qWait(50);
        QCOMPARE(again.count(), 0);
    }
};

QTEST_GUILESS_MAIN(WindowHandOverTest)
#include "tst_windowhandover.moc"

// The main window's own logic, on the real scene from the resource bundle.
#include <memory>

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include "messagecapture.h"
#include "ui/videoelement.h"

// Loads the scene from qrc:/main.qml once and drives it from outside: it calls the root object's
// script functions by name and reads properties back from items found by objectName. The tests
// share that one scene and run in the order they are declared, so some rely on a state that
// nothing before them has touched, and those that change the window's size or skin set it back at
// the end. Console output is captured as well, because effects such as a volume change are checked
// through what the scene logs. Layout and popups settle later than the call that changes them,
// hence the many waiting checks.
class MainWindowTest : public QObject
{
    Q_OBJECT

    // The console: what it is sent, with the problems still printed. Made in initTestCase,
    // after Qt Test has put in its own handler.
    std::unique_ptr<MessageCapture> m_console;
    // Created in initTestCase and deleted in cleanupTestCase. The scene's root object belongs to
    // the engine, so m_root must not be used after that.
    QQmlApplicationEngine *m_engine = nullptr;
    QObject *m_root = nullptr;

    // Calls a script function of the root object. Functions without declared types take and return
    // QVariant, so each argument is wrapped as one; slots left unfilled are default
    // QGenericArguments, which invokeMethod treats as absent.
    QVariant call(const char *function, const QVariantList &args = {})
    {
        QVariant result;
        QGenericArgument a[6];
        // The longest call here, tamso_set_status, fills all six slots.
        Q_ASSERT(args.size() <= 6);
        // Q_ARG stores only the address of the value, so it has to point into args, which lives
        // until the call is over. A copy made inside the loop would be gone by then.
        for (int i = 0; i < args.size(); ++i)
            a[i] = Q_ARG(QVariant, args.at(i));
        const bool ok = QMetaObject::invokeMethod(m_root, function, Q_RETURN_ARG(QVariant, result), a[0], a[1], a[2],
                                                  a[3], a[4], a[5]);
        // The lookup goes by name and argument list, so a wrong number of arguments ends here just
        // like a misspelt name. The test carries on with an invalid QVariant, and this warning
        // points to the cause.
        if (!ok)
            qWarning() << "no such function" << function;
        return result;
    }

    // A missing item gives a text of its own, since several tests expect an empty string and would
    // otherwise pass for an item that does not exist.
    QString text(const char *objectName)
    {
        QObject *item = m_root->findChild<QObject *>(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    // Searches the whole tree below the root and returns null when no object there has the name.
    QObject *item(const char *objectName) { return m_root->findChild<QObject *>(QString::fromLatin1(objectName)); }

    QString status() { return m_root->property("statusText").toString(); }

    void setStatus(const QString &state, int position = 1, int count = 1, const QString &reason = {},
                   int retrySeconds = -1)
    {
        call("tamso_set_status",
             {state, QStringLiteral("rtp://239.1.2.3:5004"), position, count, reason, retrySeconds});
    }

    // The status line's countdown, the only timer it has.
    QObject *statusTimer()
    {
        // QQmlTimer is a private class of Qt, so the child is recognised by its class name instead
        // of a cast.
        for (QObject *child : item("statusLine")->children())
            if (qstrcmp(child->metaObject()->className(), "QQmlTimer") == 0)
                return child;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        m_console = std::make_unique<MessageCapture>(MessageCapture::PassProblems);
        // Has to come before load: a scene that imports this module cannot be created while the
        // type is unknown.
        qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
        m_engine = new QQmlApplicationEngine;
        m_engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        // load returns nothing; a scene that could not be created shows only as an empty list. A
        // failure here makes Qt Test skip all the tests.
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_root = m_engine->rootObjects().first();
        QCOMPARE(m_root->objectName(), QStringLiteral("tamsoRoot"));
    }

    void cleanupTestCase() { delete m_engine; }

    // Runs before every test and every data row, so a message found in the capture was logged by
    // that test and not by an earlier one.
    void init() { m_console->clear(); }

    // Must stay ahead of the tests that report a status, as nothing brings the shared scene back
    // to the state before the first report.
    void statusLineWaitsForTheFirstReport()
    {
        QCOMPARE(status(), QString());
        QVERIFY(!item("statusLine")->property("visible").toBool());
    }

    // The columns after state are arguments of tamso_set_status. A reason, where one is given,
    // replaces the stock beginning of the sentence; position, count and retry decide its ending.
    void statusTexts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("retry");
        QTest::addColumn<QString>("expected");

        const QString source = QStringLiteral("239.1.2.3:5004");
        QTest::newRow("connecting") << "connecting" << 1 << 3 << "" << -1 << "Connecting to " + source + " ...";
        QTest::newRow("waiting") << "waiting" << 1 << 3 << "" << -1 << "Waiting for the picture ...";
        QTest::newRow("playing") << "playing" << 1 << 3 << "" << -1 << "";
        // The position names the source tried next, not the one that failed: 2 with a count of 3
        // gives "trying 2 of 3".
        QTest::newRow("no signal, more sources") << "nosignal" << 2 << 3 << "No signal from " + source + " for 5 s"
                                                 << -1 << "No signal from " + source + " for 5 s - trying 2 of 3";
        // With a single source there is no other to move on to, so the ending is "trying again"
        // and not "trying 1 of 1".
        QTest::newRow("no signal, one source")
            << "nosignal" << 1 << 1 << "" << -1 << "No signal from " + source + " - trying again";
        // Position 0 stands for no further try, so the sentence ends after the address although
        // three sources exist.
        QTest::newRow("no signal, no next try") << "nosignal" << 0 << 3 << "" << -1 << "No signal from " + source;
        QTest::newRow("error in a pause") << "error" << 1 << 1 << "No route for multicast to 239.1.2.3" << 4
                                          << "No route for multicast to 239.1.2.3 - trying again in 4 s";
        // A retry of 0 is no pause: no seconds are shown and the ending names the next source
        // straight away.
        QTest::newRow("error without a reason")
            << "error" << 3 << 3 << "" << 0 << "Cannot receive " + source + " - trying 3 of 3";
        QTest::newRow("no source") << "nosource" << 0 << 0 << "" << -1
                                   << "This link names no broadcast\nA broadcast opens from the link in its "
                                      "invitation or on its event page.";
        // A state the scene does not know gives an empty text and a hidden line, not the raw word.
        QTest::newRow("unknown word") << "dancing" << 1 << 1 << "" << -1 << "";
    }

    void statusTexts()
    {
        QFETCH(QString, state);
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(QString, reason);
        QFETCH(int, retry);
        QFETCH(QString, expected);
        setStatus(state, position, count, reason, retry);
        QCOMPARE(status(), expected);
        QCOMPARE(item("statusLine")->property("visible").toBool(), !expected.isEmpty());
        // The log entry is expected for empty texts too, "Status: playing - " for instance. The
        // line break in the "nosource" text becomes a blank, which keeps each report on one
        // console line.
        QVERIFY(m_console->messages().contains("Status: " + state + " - " + QString(expected).replace('\n', ' ')));
    }

    // Follows a pause of 2 s through its texts: "in 2 s", "in 1 s", then "trying 2 of 3". The
    // timer has to be stopped at that point, or it would go on firing with nothing left to count.
    void statusCountdownRunsOnlyWhileItCounts()
    {
        QObject *timer = statusTimer();
        QVERIFY(timer);
        setStatus(QStringLiteral("error"), 2, 3, QStringLiteral("Cannot receive 239.1.2.3:5004: unknown interface"), 2);
        QVERIFY(status().endsWith(" - trying again in 2 s"));
        QVERIFY(timer->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(status().endsWith(" - trying again in 1 s"), 5000);
        // The pause is over: what comes next is the next source.
        QTRY_COMPARE_WITH_TIMEOUT(status(),
                                  QStringLiteral("Cannot receive 239.1.2.3:5004: unknown interface"
                                                 " - trying 2 of 3"),
                                  5000);
        QVERIFY(!timer->property("running").toBool());

        // A new report starts its own count; the picture stops it.
        setStatus(QStringLiteral("error"), 1, 1, QString(), 30);
        // Checked right after the report, so the call itself has to write the text; waiting for
        // the first tick would be too late.
        QVERIFY(status().endsWith(" - trying again in 30 s"));
        setStatus(QStringLiteral("playing"));
        QCOMPARE(status(), QString());
        QVERIFY(!timer->property("running").toBool());
    }

    void failurePageTakesTheStatusLinesPlace()
    {
        setStatus(QStringLiteral("connecting"));
        // While a try is still under way the Q&A page is an ordinary panel, and the line stays as
        // it is.
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), true});
        QCOMPARE(status(), QStringLiteral("Connecting to 239.1.2.3:5004 ..."));
        // Position 0 reports that no further try follows. After that the very same tamso_set_qaUrl
        // call clears the line, so the order of the two calls decides the outcome.
        setStatus(QStringLiteral("nosignal"), 0, 2);
        QVERIFY(!status().isEmpty());
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), true});
        QCOMPARE(status(), QString());
        QVERIFY(!item("statusLine")->property("visible").toBool());
        // The next attempt speaks again.
        setStatus(QStringLiteral("connecting"));
        QCOMPARE(status(), QStringLiteral("Connecting to 239.1.2.3:5004 ..."));
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), false});

        // The native player shows its own picture.
        call("tamso_set_player", {QStringLiteral("native")});
        QCOMPARE(status(), QString());
        // The report is kept while the native player hides it: the sentence comes back without a
        // new call to tamso_set_status.
        call("tamso_set_player", {QStringLiteral("gst")});
        QCOMPARE(status(), QStringLiteral("Connecting to 239.1.2.3:5004 ..."));
        // Leaves an empty status line for the tests that follow.
        setStatus(QStringLiteral("playing"));
    }

    void statusKeepsTheAddressWhole()
    {
        // The narrowest window with the Q&A panel open leaves less than the address needs.
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), true});
        m_root->setProperty("width", m_root->property("minimumWidth"));
        // A full-length IPv6 address: with brackets and port it is 46 characters that must not be
        // split.
        const QString address = QStringLiteral("[ff15:1234:5678:9abc:def0:1234:5678:9abc]:5004");
        // The application's sentence names the source; the line adds what comes next.
        call("tamso_set_status",
             {QStringLiteral("error"), QStringLiteral("rtp://") + address, 1, 2,
              QStringLiteral("Cannot receive %1: the network is unreachable").arg(address), -1});
        auto *line = qobject_cast<QQuickItem *>(item("statusLine"));
        QQuickItem *label = nullptr;
        // Reading a property an item does not have gives an invalid QVariant, so this picks out
        // the child that lays out text.
        for (QQuickItem *child : line->childItems())
            if (child->property("lineCount").isValid())
                label = child;
        QVERIFY(label);
        // The window takes its new size a moment later, the panel its room over half a second.
        QTRY_COMPARE(qobject_cast<QQuickItem *>(item("qaWebviewContainer"))->width(), 133.0);
        // The line has to stay inside the window, which forces the long sentence onto more than
        // one line, as the next check expects.
        QVERIFY(line->width() <= m_root->property("width").toReal());
        QTRY_VERIFY(label->property("lineCount").toInt() > 1);
        // Broken inside the address, no line would be as wide as the address.
        const QFontMetricsF metrics(label->property("font").value<QFont>());
        // Half a pixel is allowed for rounding between the label's layout and the font metrics. On
        // failure the measured width is printed.
        QVERIFY2(label->property("contentWidth").toReal() >= metrics.horizontalAdvance(address) - 0.5,
                 qPrintable(QString::number(label->property("contentWidth").toReal())));
        m_root->setProperty("width", 1280);
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), false});
        setStatus(QStringLiteral("playing"));
    }

    void narrowToolbarButtonsDoNotOverlap()
    {
        // The widest exit button in the narrowest window.
        call("tamso_set_skin", {QStringLiteral("microsoft")});
        m_root->setProperty("width", m_root->property("minimumWidth"));
        // Boxes are compared in scene coordinates, because positions relative to different parents
        // would say nothing about an overlap.
        auto box = [this](const char *name) {
            auto *button = qobject_cast<QQuickItem *>(item(name));
            return button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        };
        // The new width reaches the layout with a delay. Without this wait the checks below could
        // pass on the old, wide toolbar.
        QTRY_COMPARE(qobject_cast<QQuickItem *>(item("toolAreaWrapper"))->width(),
                     m_root->property("minimumWidth").toReal());
        QTRY_VERIFY(!box("tamsoQA").intersects(box("tamsoFullScreen")));
        QVERIFY(!box("tamsoFullScreen").intersects(box("tamsoExit")));
        QVERIFY(box("tamsoExit").right() <= m_root->property("width").toReal());
        m_root->setProperty("width", 1280);
        call("tamso_set_skin", {QStringLiteral("zoom")});
    }

    void skinsWriteInAnInstalledFont_data()
    {
        QTest::addColumn<QString>("skin");
        for (const char *skin : {"zoom", "microsoft", "webex", "google", "webcast"})
            QTest::newRow(skin) << QString::fromLatin1(skin);
    }

    // The font a skin asks for, or its stand-in, is the one drawn: not whatever the system
    // substitutes for a missing family.
    void skinsWriteInAnInstalledFont()
    {
        QFETCH(QString, skin);
        call("tamso_set_skin", {skin});
        QQuickItem *label = nullptr;
        for (QQuickItem *child : qobject_cast<QQuickItem *>(item("statusLine"))->childItems())
            if (child->property("lineCount").isValid())
                label = child;
        QVERIFY(label);
        const QFont font = label->property("font").value<QFont>();
        // QFont holds the family that was asked for, QFontInfo the one actually used. They differ
        // when the system had to substitute.
        QCOMPARE(QFontInfo(font).family(), font.family());
        call("tamso_set_skin", {QStringLiteral("zoom")});
    }

    void windowFitsTheScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("expected");
        // The full 1280 x 771 fits under the 30 kept free at the top, so the window stays at 0, 30
        // and is not centred, although 120 of the width is left over.
        QTest::newRow("room enough") << 1400 << 900 << QRect(0, 30, 1280, 771);
        // 30 + 771 = 801, the smallest height that leaves the size untouched.
        QTest::newRow("exactly enough") << 1280 << 801 << QRect(0, 30, 1280, 771);
        // The height is cut to 768 - 30 = 738, and the width, which does fit, is centred: (1366 -
        // 1280) / 2 = 43.
        QTest::newRow("too low") << 1366 << 768 << QRect(43, 30, 1280, 738);
        // Both sides are too small, so the window takes all there is: 960 wide and 540 - 30 = 510
        // high.
        QTest::newRow("doubled 1920 x 1080") << 960 << 540 << QRect(0, 30, 960, 510);
        // Now the width is cut and the height centred below the top 30: 30 + (1400 - 30 - 771) / 2
        // = 329.5, which becomes 329.
        QTest::newRow("narrow and tall") << 1024 << 1400 << QRect(0, 329, 1024, 771);
    }

    void windowFitsTheScreen()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QRect, expected);
        // The screen's size goes in as arguments, so a row needs no real screen of that size.
        QCOMPARE(call("fitted", {width, height}).toRect(), expected);
    }

    void labelsShowWhole()
    {
        // The cells are laid out only while the popup shows.
        QObject *popup = item("statsPopup");
        QMetaObject::invokeMethod(popup, "open");
        // opened turns true only once the popup's opening transition is over, so the cells are
        // measured in their final layout.
        QTRY_VERIFY(popup->property("opened").toBool());
        for (const char *protocol : {"fec", "passthrough"}) {
            call("tamso_set_protocol", {QString::fromLatin1(protocol)});
            call("tamso_update_statistics",
                 {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
            for (const char *name : {"audioDataName", "statsVersionId"}) {
                auto *cell = qobject_cast<QQuickItem *>(item(name));
                QVERIFY(cell && !cell->childItems().isEmpty());
                // The cell's first child item is its label. Its truncated property tells whether
                // the text was cut short to fit; the protocol is printed if it was.
                QQuickItem *label = cell->childItems().first();
                QTRY_VERIFY2(!label->property("truncated").toBool(), protocol);
            }
        }
        auto *cell = qobject_cast<QQuickItem *>(item("audioDataName"));
        // The loop ended with passthrough, where this row reads "Bitrate". Going back to fec puts
        // the longer "Video Data" into the same cell, which then has to grow while the popup is
        // open.
        QCOMPARE(cell->childItems().first()->property("text").toString(), QStringLiteral("Bitrate"));
        call("tamso_set_protocol", {QStringLiteral("fec")});
        call("tamso_update_statistics",
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
        QQuickItem *label = cell->childItems().first();
        QCOMPARE(label->property("text").toString(), QStringLiteral("Video Data"));
        QTRY_VERIFY(!label->property("truncated").toBool());
        // implicitWidth is the room the text would take if nothing limited it.
        QVERIFY(cell->width() >= label->implicitWidth());
        call("tamso_set_protocol", {QStringLiteral("passthrough")});
        QMetaObject::invokeMethod(popup, "close");
        // Closing may take a transition as well; a later test opens the same popup again and
        // should find it fully closed.
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    // Without smoothing and mipmaps a large logo drawn small would show jagged edges.
    void logoIsFiltered()
    {
        QObject *logo = item("logoImage");
        QVERIFY(logo->property("smooth").toBool());
        QVERIFY(logo->property("mipmap").toBool());
    }

    void controlsHaveNamesAndRoles_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::newRow("mute") << "tamsoMuteButton"
                              << "Mute" << int(QAccessible::Button);
        QTest::newRow("volume") << "tamsoVolumeSlider"
                                << "Volume" << int(QAccessible::Slider);
        QTest::newRow("captions") << "tamsoCC"
                                  << "Captions" << int(QAccessible::Button);
        QTest::newRow("q&a") << "tamsoQA"
                             << "Questions and answers" << int(QAccessible::Button);
        QTest::newRow("exit") << "tamsoExit"
                              << "Leave" << int(QAccessible::Button);
        QTest::newRow("toolbar") << "toolAreaWrapper"
                                 << "Controls" << int(QAccessible::ToolBar);
        // The tests before this one leave the state at "playing", whose text is empty, and the
        // line's accessible name is expected to be empty with it.
        QTest::newRow("status") << "statusLine"
                                << "" << int(QAccessible::StaticText);
    }

    void controlsHaveNamesAndRoles()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, name);
        QFETCH(int, role);
        // The interface is created on demand, so no screen reader has to run. The temporary byte
        // array lives until the end of the statement, long enough for the lookup by pointer.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item(objectName.toLatin1()));
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), name);
        QCOMPARE(int(iface->role()), role);
    }

    // The name says what a press will do, not what the state is: "Unmute" at volume 0 and "Mute"
    // at 50.
    void muteButtonNameFollowsTheState()
    {
        auto *button = item("tamsoMuteButton");
        call("handleVolumeSlider", {0});
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Unmute"));
        call("handleVolumeSlider", {50});
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QStringLiteral("Mute"));
    }

    void tabReachesTheToolbarInOrder()
    {
        auto *window = qobject_cast<QQuickWindow *>(m_root);
        // Tab moves the active focus, which needs the window to be the active one.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QStringList seen;
        // Eight presses for five controls, as the focus may pass other items before it gets to the
        // mute button.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem *focus = window->activeFocusItem();
            seen << (focus ? focus->objectName() : QStringLiteral("<none>"));
        }
        const QStringList controls = {"tamsoMuteButton", "tamsoVolumeSlider", "tamsoCC", "tamsoQA", "tamsoExit"};
        const int first = seen.indexOf(controls.first());
        QVERIFY2(first >= 0, qPrintable(seen.join(' ')));
        // The five controls must follow one another with nothing in between. If the mute button
        // comes later than index 3, mid returns fewer than five names and the comparison fails.
        QCOMPARE(seen.mid(first, controls.size()).join(' '), controls.join(' '));

        // Space presses the button that has the focus.
        while (window->activeFocusItem()->objectName() != QLatin1String("tamsoCC"))
            QTest::keyClick(window, Qt::Key_Tab);
        // The panel may start open or closed, so only the change is checked.
        const bool open = item("ccContainer")->property("open").toBool();
        QTest::keyClick(window, Qt::Key_Space);
        QCOMPARE(item("ccContainer")->property("open").toBool(), !open);
        // Back as it was, not by a second Space: a web view loaded by an earlier test may
        // hand the focus on to the next control in the meantime.
        item("ccContainer")->setProperty("open", open);
    }

    void panelsLeaveThePictureRoom()
    {
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), true});
        call("tamso_set_ccUrl", {QStringLiteral("about:blank"), true});
        call("tamso_set_logo", {QStringLiteral("qrc:/images/tamso_logo.png")});
        auto *picture = qobject_cast<QQuickItem *>(item("allVideoWrapper"));
        // Both panels and the logo are switched on first, so that they all compete for the room in
        // the smallest window.
        m_root->setProperty("width", m_root->property("minimumWidth"));
        m_root->setProperty("height", m_root->property("minimumHeight"));
        QTRY_VERIFY(picture->width() >= 160 && picture->height() >= 90);
        m_root->setProperty("width", 1280);
        m_root->setProperty("height", 771);
        // The panels have to grow back to their full 300 and 150, which shows that the squeeze did
        // not stick.
        QTRY_COMPARE(qobject_cast<QQuickItem *>(item("qaWebviewContainer"))->width(), 300.0);
        QTRY_COMPARE(qobject_cast<QQuickItem *>(item("ccContainer"))->height(), 150.0);
        call("tamso_set_qaUrl", {QStringLiteral("about:blank"), false});
        call("tamso_set_ccUrl", {QStringLiteral("about:blank"), false});
    }

    void formatBytes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QVariant>("decimals");
        QTest::addColumn<QString>("expected");

        // An empty QVariant reaches the script as undefined and leaves the number of decimals to
        // the function. Units step by 1024: 1536 / 1024 gives 1.5 KB.
        QTest::newRow("zero") << 0.0 << QVariant() << "0 Bytes";
        QTest::newRow("500") << 500.0 << QVariant() << "500 Bytes";
        QTest::newRow("1536") << 1536.0 << QVariant() << "1.5 KB";
        QTest::newRow("1 MB") << 1048576.0 << QVariant() << "1 MB";
        QTest::newRow("one byte") << 1.0 << QVariant() << "1 Bytes";
        QTest::newRow("just below a KB") << 1023.0 << QVariant() << "1023 Bytes";
        QTest::newRow("exactly a KB") << 1024.0 << QVariant() << "1 KB";
        // 1126.4 / 1024 = 1.1; two fixed decimals would print 1.10.
        QTest::newRow("no trailing zeros") << 1126.4 << QVariant() << "1.1 KB";
        // 1234567 / 1048576 = 1.17737, cut to three decimals by rounding.
        QTest::newRow("three decimals") << 1234567.0 << QVariant(3) << "1.177 MB";
        QTest::newRow("no decimals") << 1536.0 << QVariant(0) << "2 KB";
        QTest::newRow("negative decimals count as none") << 1536.0 << QVariant(-2) << "2 KB";
        QTest::newRow("GB") << 1.5 * 1024 * 1024 * 1024 << QVariant() << "1.5 GB";
        QTest::newRow("TB") << 1099511627776.0 << QVariant() << "1 TB";
        // There is no unit below the byte, so a fraction of one reads as zero, and so does a
        // negative count.
        QTest::newRow("below one byte") << 0.4 << QVariant() << "0 Bytes";
        QTest::newRow("negative") << -300.0 << QVariant() << "0 Bytes";
    }

    void formatBytes()
    {
        QFETCH(double, bytes);
        QFETCH(QVariant, decimals);
        QFETCH(QString, expected);
        QCOMPARE(call("formatBytes", {bytes, decimals}).toString(), expected);
    }

    void bitrateIsBitsPerSecond()
    {
        call("tamso_set_protocol", {QStringLiteral("passthrough")});
        // Earlier tests have already sent statistics; these two lines make the scene forget their
        // total and time.
        m_root->setProperty("lastTotal", 0);
        m_root->setProperty("lastCountAt", -1);
        qint64 now = 0;
        // A count `ms` after the last one.
        auto update = [&](qint64 video0, int ms = 1000) {
            // The time comes from the test and not from a clock, so the rates are exact and
            // nothing has to wait. Only the third count changes between updates; the other three
            // are constants that must not affect the rate.
            m_root->setProperty("countAt", double(now += ms));
            call("tamso_update_statistics",
                 {QStringLiteral("11"), QStringLiteral("12"), QString::number(video0), QStringLiteral("14")});
            return text("statsAudio0Id");
        };
        // The first count only starts the clock.
        QCOMPARE(update(1000), QStringLiteral("\u2014"));
        QCOMPARE(text("audioDataName"), QStringLiteral("Bitrate"));
        // 125000 bytes * 8 = 1000000 bits in one second.
        QCOMPARE(update(1000 + 125000), QStringLiteral("1 Mbit/s"));
        // The rate is an average over the window: the last step alone would be 62500 * 8 = 500
        // kbit/s.
        QCOMPARE(update(1000 + 125000 + 62500), QStringLiteral("750 kbit/s")); // 187500 bytes in 2 s
        for (const char *name :
             {"videoDataName", "audioRtcpName", "videoRtcpName", "statsVideo0Id", "statsAudio1Id", "statsVideo1Id"})
            QCOMPARE(text(name), QString());

        // Only the last ten ticks count: ten of 100 bytes push the early ones out.
        qint64 total = 1000 + 125000 + 62500;
        for (int i = 0; i < 10; ++i)
            update(total += 100);
        // The window now holds 1000 bytes in 10 s, which is 800 bits per second. A single early
        // step left in it would give a far higher figure.
        QCOMPARE(text("statsAudio0Id"), QStringLiteral("800 bit/s"));

        // Counting starts again from a total: the first count only sets the start.
        auto restart = [&](double from) {
            m_root->setProperty("lastCountAt", -1);
            m_root->setProperty("lastTotal", from);
        };
        // A variant that counts every five seconds: still per second.
        restart(double(total));
        update(total);
        // 1250000 bytes * 8 / 5 s = 2 Mbit/s. Taken for a one-second tick, the same step would
        // read 10 Mbit/s.
        QCOMPARE(update(total += 5 * 250000, 5000), QStringLiteral("2 Mbit/s"));

        // A counter that starts again (new source) begins a new window, not a negative rate.
        QCOMPARE(update(2048), QStringLiteral("16.4 kbit/s"));
        // Both counts since the restart are in the window: 6144 bytes * 8 / 2 s = 24576 bit/s. The
        // previous check had 2048 * 8 = 16384 bits in one second.
        QCOMPARE(update(2048 + 4096), QStringLiteral("24.6 kbit/s"));

        // Totals past 2 GB are still plain numbers.
        restart(3000000000.0);
        // 3000000000 is more than a signed 32-bit integer can hold.
        update(3000000000LL);
        QCOMPARE(update(3000000000LL + 1024), QStringLiteral("8.19 kbit/s"));

        // Nothing flows.
        QCOMPARE(update(3000000000LL + 1024), QStringLiteral("4.1 kbit/s"));
        // The idle second above only halved the average, 1024 bytes in 2 s being 4096 bit/s. A
        // window without a single new byte is needed to get to zero.
        restart(3000000000.0);
        update(3000000000LL);
        QCOMPARE(update(3000000000LL), QStringLiteral("0 bit/s"));
        // Takes the test's own time out of the scene again, as later tests update the statistics
        // without setting one.
        m_root->setProperty("countAt", -1);
    }

    void fecShowsTheVideoBytesAsASize()
    {
        call("tamso_set_protocol", {QStringLiteral("fec")});
        call("tamso_update_statistics",
             {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("987654"), QStringLiteral("4")});
        QCOMPARE(text("audioDataName"), QStringLiteral("Video Data"));
        // The third argument, not the first, ends up in this cell: 987654 / 1024 = 964.506, shown
        // with two decimals.
        QCOMPARE(text("statsAudio0Id"), QStringLiteral("964.51 KB"));
        QCOMPARE(text("videoDataName"), QString());
        call("tamso_set_protocol", {QStringLiteral("passthrough")});
    }

    void popupRowsFromTheApplication()
    {
        // The blanks around the value must be trimmed before it is shown.
        call("tamso_set_sha", {QStringLiteral(" 1a2b3c4d ")});
        QCOMPARE(text("statsShaId"), QStringLiteral("1a2b3c4d"));
        // Rows the application has not filled take no room, even with the popup open.
        QObject *shown = item("statsPopup");
        QMetaObject::invokeMethod(shown, "open");
        QTRY_VERIFY(shown->property("opened").toBool());
        // Relies on no earlier test having called tamso_update_picture or tamso_set_source, the
        // two calls below that fill these rows.
        for (const char *name : {"statsPictureId", "statsFramesId", "statsSourceId", "statsDeliveryId"})
            QVERIFY2(!item(name)->property("visible").toBool(), name);
        QMetaObject::invokeMethod(shown, "close");
        QTRY_VERIFY(!shown->property("visible").toBool());
        call("tamso_update_picture", {1280, 720, 29.97, 1500, 3});
        call("tamso_set_source", {QStringLiteral("rtp://239.255.1.2:5004"), QStringLiteral("multicast")});
        QCOMPARE(text("statsPictureId"), QStringLiteral("1280 x 720, 29.97 fps"));
        QCOMPARE(text("statsFramesId"), QStringLiteral("1500 shown, 3 dropped"));
        // The address is shown without its scheme.
        QCOMPARE(text("statsSourceId"), QStringLiteral("239.255.1.2:5004"));
        QCOMPARE(text("statsDeliveryId"), QStringLiteral("multicast"));
        QObject *popup = item("statsPopup");
        // An item in a closed popup reads as not visible whatever its own setting, so the popup
        // has to be open for the check on the row.
        QMetaObject::invokeMethod(popup, "open");
        QTRY_VERIFY(popup->property("opened").toBool());
        QVERIFY(item("statsPictureId")->property("visible").toBool());
        QMetaObject::invokeMethod(popup, "close");
        QTRY_VERIFY(!popup->property("visible").toBool());
    }

    void volumeAndMute()
    {
        // The signals are declared in the scene and have no C++ member to point to, so the spies
        // use the SIGNAL text form.
        QSignalSpy muteSpy(m_root, SIGNAL(mute()));
        QSignalSpy unmuteSpy(m_root, SIGNAL(unmute()));
        QObject *slider = item("tamsoVolumeSlider");
        QObject *image = item("tamsoMuteImage");
        QVERIFY(slider && image);
        QCOMPARE(slider->property("value").toDouble(), 50.0);

        call("handleVolumeSlider", {37.5});
        QVERIFY(m_console->messages().contains("setVolume(37.5)"));
        // A level above zero emits unmute although the sound was not muted before. That is why the
        // count further down is 2 and not 1.
        QCOMPARE(unmuteSpy.count(), 1);

        call("handleVolumeSlider", {0});
        QVERIFY(m_console->messages().contains("setVolume(0)"));
        QCOMPARE(muteSpy.count(), 1);
        QVERIFY(m_root->property("muted").toBool());
        QVERIFY(image->property("source").toString().endsWith("_muted.png"));

        // Unmuting by the button always comes back at 50.
        m_console->clear();
        // The level before muting was 37.5 and is not restored. The capture was emptied first, so
        // the setVolume(50) found below can only come from this call.
        call("toggleMute");
        QCOMPARE(slider->property("value").toDouble(), 50.0);
        QVERIFY(m_console->messages().contains("setVolume(50)"));
        QCOMPARE(unmuteSpy.count(), 2);
        QVERIFY(image->property("source").toString().endsWith("_unmuted.png"));

        call("setMuteStateForImages", {QStringLiteral("loud")});
        // A word that is neither state is reported once and leaves the image as it was.
        QVERIFY(m_console->count("Invalid state, must be unmute or mute: ") == 1);
        QVERIFY(image->property("source").toString().endsWith("_unmuted.png"));
    }

    void narrowWindowHidesTheSlider()
    {
        QObject *slider = item("tamsoVolumeSlider");
        // 474 and 475 lie on the two sides of the limit: one pixel decides whether the slider
        // shows.
        m_root->setProperty("width", 474);
        QTRY_VERIFY(!slider->property("visible").toBool());
        QVERIFY(m_console->messages().contains("Hiding volume slider"));
        m_root->setProperty("width", 475);
        QTRY_VERIFY(slider->property("visible").toBool());
        m_root->setProperty("width", 1280);
    }

    void certificateSwitchReadsText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("ignore");
        QTest::newRow("true") << "true" << true;
        QTest::newRow("TRUE") << "TRUE" << true;
        QTest::newRow("1") << "1" << true;
        // In JavaScript the texts "false" and "0" are both truthy, so the value has to be compared
        // as text and not merely tested.
        QTest::newRow("false") << "false" << false;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("cleared") << "" << false;
        // Text that is not recognised leaves certificate errors in force.
        QTest::newRow("other") << "maybe" << false;
    }

    void certificateSwitchReadsText()
    {
        QFETCH(QString, value);
        QFETCH(bool, ignore);
        call("tamso_set_ignoreCertificateErrors", {value});
        QCOMPARE(m_root->property("ignore_certificate_errors").toBool(), ignore);
    }

    void emptyCaptionsPageHidesOnlyTheButton()
    {
        // With an empty address and true for open, the panel still shows and opens; just its
        // button goes. The second call, with an address and false, closes the panel and brings the
        // button back.
        call("tamso_set_ccUrl", {QString(), true});
        QObject *panel = item("ccContainer");
        QVERIFY(panel->property("visible").toBool());
        QCOMPARE(panel->property("state").toString(), QStringLiteral("open"));
        QVERIFY(!item("tamsoCC")->property("visible").toBool());
        call("tamso_set_ccUrl", {QStringLiteral("about:blank"), false});
        QCOMPARE(panel->property("state").toString(), QStringLiteral("close"));
        QVERIFY(item("tamsoCC")->property("visible").toBool());
    }

    void clearedHeaderColourIsTheDefault()
    {
        call("tamso_set_headerColor", {QStringLiteral("#123456")});
        QCOMPARE(m_root->property("headerColor").toString(), QStringLiteral("#123456"));
        // An empty string names no colour; it has to bring back white and not keep the #123456 set
        // before.
        call("tamso_set_headerColor", {QString()});
        QCOMPARE(m_root->property("headerColor").toString(), QStringLiteral("#ffffff"));
    }
};

int main(int argc, char **argv)
{
    // Has to be set before the application object is constructed, as it has no effect afterwards.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    QGuiApplication app(argc, argv);
    MainWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"

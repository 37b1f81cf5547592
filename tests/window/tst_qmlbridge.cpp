// The application object's calls into the QML scene, seen from a small root that records them.
#include <QQmlApplicationEngine>
#include <QtTest>

#include "app/tamsoapp.h"
#include "buildinfo.h"
#include "messagecapture.h"

namespace {
// Every setter the main window knows, plus globalUrl, writes "name(arguments)" into `calls`.
const char recorderQml[] = R"QML(
import QtQml 2.12
QtObject {
    property var calls: []
    function note(text) { var c = calls; c.push(text); calls = c }
    function tamso_set_ccUrl(value, open) { note("ccUrl(" + value + "," + open + ")") }
    function tamso_set_qaUrl(value, open) { note("qaUrl(" + value + "," + open + ")") }
    function tamso_set_skin(value) { note("skin(" + value + ")") }
    function tamso_set_logo(value) { note("logo(" + value + ")") }
    function tamso_set_headerColor(value) { note("headerColor(" + value + ")") }
    function tamso_set_ignoreCertificateErrors(value) { note("ignoreCertificateErrors(" + value + ")") }
    function tamso_set_captions(value) { note("captions(" + value + ")") }
    function tamso_set_protocol(value) { note("protocol(" + value + ")") }
    function tamso_set_sha(value) { note("sha(" + value + ")") }
    function tamso_set_version(value) { note("version(" + value + ")") }
    function tamso_set_player(value) { note("player(" + value + ")") }
    function tamso_set_native_player_source(value) { note("native_player_source(" + value + ")") }
    function tamso_set_globalUrl(value) { note("globalUrl(" + value + ")") }
    function tamso_set_status(state, source, position, count, reason, retry) {
        note("status(" + [state, source, position, count, reason, retry].join(",") + ":" + typeof position + ")")
    }
    function tamso_update_statistics(a0, a1, a2, a3) {
        note("statistics(" + [a0, a1, a2, a3].join(",") + ":" + typeof a0 + ")")
    }
}
)QML";

// The calls every push starts with, in order. There are seven, and protocol, sha and version
// follow, so the first real setting lands at index 7 + 3 = 10. Tests count from resets.size(), so
// a setter added to the reset belongs here and in the recorder.
const QStringList resets = {
    "ccUrl(,false)", "qaUrl(,false)", "skin()", "logo()", "headerColor()", "ignoreCertificateErrors()", "captions()"};

} // namespace

// Each test sets the app object's members directly, triggers one of its calls, then compares what
// the recording root wrote. One app object serves all the tests, so init() puts back the state
// that pushes depend on, while every test gets a fresh engine. Expected strings carry the
// arguments as QML saw them, which also checks their order and, for status and statistics, the
// type of one of them.
class QmlBridgeTest : public QObject
{
    Q_OBJECT

    TamsoApp *m_app;
    // Owned here, from init() to cleanup(). Tests may point the app object at another engine, but
    // this one stays the recorder that calls() reads.
    QQmlApplicationEngine *m_engine = nullptr;

    // Needs a loaded root, since first() must not be called on an empty list; init() checks that.
    QStringList calls() const { return m_engine->rootObjects().first()->property("calls").toStringList(); }

    // Lets one test check several phases, each starting from an empty record.
    void clearCalls() { m_engine->rootObjects().first()->setProperty("calls", QVariantList()); }

    // The caller owns the returned engine. A QML error shows up only as an empty root list, not as
    // a null pointer.
    static QQmlApplicationEngine *recorderEngine()
    {
        auto *engine = new QQmlApplicationEngine;
        engine->loadData(QByteArray(recorderQml));
        return engine;
    }

public:
    explicit QmlBridgeTest(TamsoApp *app)
        : m_app(app)
    {
    }

private slots:
    // Runs before each test function and before each data row, so no key or retry count leaks from
    // one row to the next.
    void init()
    {
        m_engine = recorderEngine();
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_app->m_engine = m_engine;
        // Stands in for the ready report; without it pushPropertiesToQml() sends nothing.
        m_app->m_qmlLoaded = true;
        // Misses add to this count across calls, so a test that uses up the retries would
        // otherwise starve the next one.
        m_app->m_qmlRetryCount = 0;
        m_app->m_properties.clear();
        m_app->m_hostPortSettings.clear();
    }

    // The app object outlives the engine, so its pointer is cleared before the delete. This also
    // drops a pointer to a test's local engine when a failed check returned early.
    void cleanup()
    {
        m_app->m_engine = nullptr;
        delete m_engine;
        m_engine = nullptr;
    }

    void pushSendsEverythingInOrder()
    {
        // The two entries differ in their last field, and the expected protocol(rtp) shows that
        // the first entry is the one reported.
        m_app->m_hostPortSettings.append({"239.255.1.1", 5004, 5.0, "rtp"});
        m_app->m_hostPortSettings.append({"239.255.1.2", 5004, 5.0, "fec"});
        m_app->m_properties.insert("globalUrl", "rtp://239.255.1.1:5004");
        m_app->m_properties.insert("qaUrl:on", "http://127.0.0.1/qa.html");
        m_app->m_properties.insert("logo", "qrc:/images/tamso_logo.png");
        m_app->m_properties.insert("skin", "google");
        m_app->pushPropertiesToQml();

        const QStringList got = calls();
        const QStringList head = resets
            + QStringList {"protocol(rtp)", "sha(" TAMSO_COMMIT_STRING ")", "version(4.8.0)"};
        QCOMPARE(got.mid(0, head.size()), head);
        // The display settings come in the hash's own order; the skin waits for the end.
        // Keys the window does not show (globalUrl) never reach it.
        QStringList middle = got.mid(head.size(), 2);
        // Sorting removes the dependence on hash order: logo comes before qaUrl whichever was sent
        // first.
        middle.sort();
        QCOMPARE(middle, (QStringList {"logo(qrc:/images/tamso_logo.png)", "qaUrl(http://127.0.0.1/qa.html,true)"}));
        // The rest of the list is compared whole, from index 12 on, so an extra call such as
        // globalUrl(...) would fail here or shift the entries before it.
        QCOMPARE(got.mid(head.size() + 2), (QStringList {"skin(google)", "player(gst)"}));
    }

    // A key is a setter name, optionally followed by a colon and a word. Only the word "on"
    // directly after the name, with a value that is not empty, gives true as the second argument.
    void keysAndOpenWord_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("call");

        QTest::newRow("qaUrl:on opens") << "qaUrl:on"
                                        << "http://127.0.0.1/q"
                                        << "qaUrl(http://127.0.0.1/q,true)";
        QTest::newRow("qaUrl stays closed") << "qaUrl"
                                            << "http://127.0.0.1/q"
                                            << "qaUrl(http://127.0.0.1/q,false)";
        QTest::newRow("ccUrl:on opens") << "ccUrl:on"
                                        << "http://127.0.0.1/c"
                                        << "ccUrl(http://127.0.0.1/c,true)";
        QTest::newRow("empty never opens") << "qaUrl:on"
                                           << ""
                                           << "qaUrl(,false)";
        // Split at the colons, the second part is "x", so the "on" in third place has no effect.
        QTest::newRow("only the second part counts") << "qaUrl:x:on"
                                                     << "http://127.0.0.1/q"
                                                     << "qaUrl(http://127.0.0.1/q,false)";
        QTest::newRow("open word ignored by one-argument setters") << "logo:on"
                                                                   << "l.png"
                                                                   << "logo(l.png)";
        QTest::newRow("other word") << "ccUrl:off"
                                    << "http://127.0.0.1/c"
                                    << "ccUrl(http://127.0.0.1/c,false)";
        QTest::newRow("the stream's captions") << "captions"
                                               << "on"
                                               << "captions(on)";
    }

    // init() has emptied the settings, so the row's key is the only one and its call sits at index
    // 10. value() gives an empty string when the list is too short, which fails the comparison
    // instead of stopping the program.
    void keysAndOpenWord()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, call);
        m_app->m_properties.insert(key, value);
        m_app->pushPropertiesToQml();
        const QStringList got = calls();
        // The resets, protocol, sha, version, then the one key.
        QCOMPARE(got.value(resets.size() + 3), call);
    }

    // The key "skin:on" is sent like any other setting, at index 10, and does not count as a
    // chosen skin. The default therefore follows at index 11 and is the one that stays in force.
    void skinWithOpenWordEndsAsZoom()
    {
        MessageCapture capture;
        m_app->m_properties.insert("skin:on", "google");
        m_app->pushPropertiesToQml();
        const QStringList got = calls();
        QCOMPARE(got.value(resets.size() + 3), QStringLiteral("skin(google)"));
        QCOMPARE(got.value(resets.size() + 4), QStringLiteral("skin(zoom)"));
        QCOMPARE(capture.count(QtDebugMsg, "Using default zoom skin"), 1);
    }

    // With no host and port entry the protocol is sent empty, and the push still runs to its end.
    void defaultsWithoutSettings()
    {
        MessageCapture capture;
        m_app->pushPropertiesToQml();
        QCOMPARE(calls(),
                 resets
                     + QStringList({"protocol()", "sha(" TAMSO_COMMIT_STRING ")", "version(4.8.0)", "skin(zoom)",
                                    "player(gst)"}));
        QCOMPARE(capture.count(QtDebugMsg, "Using default zoom skin"), 1);
    }

    // A push before the ready report is dropped without a warning, unlike one that finds no root
    // object.
    void droppedUntilQmlReportedReady()
    {
        MessageCapture capture;
        m_app->m_qmlLoaded = false;
        m_app->m_properties.insert("skin", "google");
        m_app->pushPropertiesToQml();
        QVERIFY(calls().isEmpty());
        QCOMPARE(capture.count(QtWarningMsg, "QML"), 0);
    }

    void nullEngineWarns()
    {
        MessageCapture capture;
        m_app->m_engine = nullptr;
        m_app->setQmlProperty("skin", "google");
        QCOMPARE(capture.count(QtWarningMsg, "QML Engine invalid"), 1);
    }

    // One push makes 12 calls: 7 resets, protocol, sha, version, skin and player. Each finds no
    // root and is counted separately, so the first four use up the retries and the other eight
    // give up.
    void retriesUntilTheRootExists()
    {
        MessageCapture capture;
        QQmlApplicationEngine empty;
        m_app->m_engine = &empty;
        m_app->pushPropertiesToQml();

        // Twelve calls find no root: four schedule a push a second later, eight give up.
        QCOMPARE(capture.count(QtWarningMsg, "QML is not fully loaded, no root object"), 12);
        QCOMPARE(capture.count(QtDebugMsg, "Unable to load QML root objects."), 12);
        QCOMPARE(capture.count(QtDebugMsg, "Delaying QML setting until QML fully loaded"), 4);
        QCOMPARE(capture.count(QtCriticalMsg, "Giving up loading QA URL into URL, retries exceeded"), 8);

        // The scene appears before the delayed pushes run: each of them arrives whole.
        m_app->m_engine = m_engine;
        // qWait() runs the event loop, which the delayed pushes need; 1500 ms leaves half a second
        // beyond their one-second delay.
        QTest::qWait(1500);
        const QStringList one = resets
            + QStringList {"protocol()", "sha(" TAMSO_COMMIT_STRING ")", "version(4.8.0)", "skin(zoom)", "player(gst)"};
        // A retry repeats the whole push, not just the call that missed, so four retries leave 4 x
        // 12 = 48 calls.
        QCOMPARE(calls(), one + one + one + one);

        // The budget is spent: a later miss schedules nothing.
        clearCalls();
        capture.clear();
        m_app->m_engine = &empty;
        m_app->setQmlProperty("skin", "zoom");
        QCOMPARE(capture.count(QtDebugMsg, "Delaying QML setting"), 0);
        QCOMPARE(capture.count(QtCriticalMsg, "Giving up loading QA URL into URL, retries exceeded"), 1);
        m_app->m_engine = m_engine;
        // Longer than the retry delay, so a push wrongly scheduled above would have arrived by
        // now.
        QTest::qWait(1200);
        QVERIFY(calls().isEmpty());
    }

    void statistics()
    {
        // The last value is the largest 32-bit unsigned number, too big for a signed int. It must
        // arrive digit for digit, and the recorded type shows that the first counter reaches QML
        // as a string.
        m_app->onStatistics(1, 2, 3, 4294967295UL);
        QCOMPARE(calls(), QStringList("statistics(1,2,3,4294967295:string)"));
    }

    // Covers both an engine without a root and no engine at all. Neither may log anything or use
    // up a retry that the settings need.
    void statisticsBeforeTheWindowExistAreDropped()
    {
        MessageCapture capture;
        QQmlApplicationEngine empty;
        m_app->m_engine = &empty;
        m_app->onStatistics(1, 2, 3, 4);
        m_app->m_engine = nullptr;
        m_app->onStatistics(1, 2, 3, 4);
        QVERIFY(capture.isEmpty());
        QCOMPARE(m_app->m_qmlRetryCount, 0);
        // Statistics do not wait for the ready report.
        m_app->m_engine = m_engine;
        m_app->m_qmlLoaded = false;
        m_app->onStatistics(5, 6, 7, 8);
        QCOMPARE(calls(), QStringList("statistics(5,6,7,8:string)"));
    }

    void statusReachesTheWindowBeforeTheSettings()
    {
        MessageCapture capture;
        // The manager's first state comes before the window has reported ready.
        m_app->m_qmlLoaded = false;
        // All six arguments differ, so a swapped pair would show. The position must arrive as a
        // number, unlike the statistics.
        m_app->showStatus("error", "239.255.1.1:5004", 2, 3, "no route to the group", 4);
        QCOMPARE(calls(), QStringList("status(error,239.255.1.1:5004,2,3,no route to the group,4:number)"));

        // Without a scene it is dropped quietly, and nothing is retried.
        clearCalls();
        QQmlApplicationEngine empty;
        m_app->m_engine = &empty;
        m_app->showStatus("connecting", "239.255.1.1:5004", 1, 1, QString(), -1);
        m_app->m_engine = nullptr;
        m_app->showStatus("connecting", "239.255.1.1:5004", 1, 1, QString(), -1);
        QVERIFY(capture.isEmpty());
        QCOMPARE(m_app->m_qmlRetryCount, 0);
        m_app->m_engine = m_engine;
        // Outlasts the one-second retry delay, so the empty record proves that the dropped status
        // was not queued.
        QTest::qWait(1200);
        QVERIFY(calls().isEmpty());

        // A window without a status line (trace mode) is left alone.
        QQmlApplicationEngine other;
        // This root exists but has no tamso_set_status, so the app object must notice the missing
        // function and stay silent.
        other.loadData("import QtQml 2.12\nQtObject {}");
        m_app->m_engine = &other;
        m_app->showStatus("connecting", "239.255.1.1:5004", 1, 1, QString(), -1);
        QVERIFY(capture.isEmpty());
        // Points the app object back at the recorder before the local engines are destroyed.
        m_app->m_engine = m_engine;
    }

    // Three failures in a row give one call and one warning. The page is sent through the qaUrl
    // setter with open set to true.
    void failurePageOpensOnce()
    {
        MessageCapture capture;
        // init() does not reset this member, so a test that runs after this one still finds the
        // URL set.
        m_app->m_failureMessageUrl = "http://127.0.0.1/failed.html";
        m_app->onPipelineFailed();
        m_app->onPipelineFailed();
        m_app->onPipelineFailed();
        QCOMPARE(calls(), QStringList("qaUrl(http://127.0.0.1/failed.html,true)"));
        QCOMPARE(capture.count(QtWarningMsg, "Failure max tolerance reached, opening user action URL: "), 1);
    }
};

// The app object is built first and destroyed last, because the test keeps a plain pointer to it.
// qExec() returns the number of failed tests, so the exit status is 0 only when none failed.
int main(int argc, char **argv)
{
    TamsoApp app(argc, argv);
    QmlBridgeTest test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmlbridge.moc"

// The pipeline variants, the manager, the bus watch and the video element, built the way
// the program builds them: real pipelines, a GLib loop thread for the bus, a real scene
// on an X server, and real multicast inside the test's own network namespace.
#include <memory>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml>
#include <QtTest>

#include <gst/gst.h>

#include "app/globals.h"
#include "core/gstref.h"
#include "diagnostics/messagehandler.h"
#include "messagecapture.h"
#include "pipelines/passthroughhelper.h"
#include "pipelines/pipelinemanager.h"
#include "pipelines/testpatternhelper.h"
#include "pipelines/variantfactory.h"
#include "ui/videoelement.h"

namespace {
GThread *loopThread = nullptr;

GstObjectRef<GstElement> child(GstElement *pipeline, const char *name)
{
    return GstObjectRef<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline), name));
}

struct EnvGuard
{
    QByteArray name;
    EnvGuard(const char *n, const QByteArray &value)
        : name(n)
    {
        qputenv(n, value);
    }
    ~EnvGuard() { qunsetenv(name.constData()); }
};

// A graph GStreamer wrote for an error, in the folder main() gave it, that names `element`.
bool errorGraphNames(const QByteArray &element)
{
    const QDir folder(qEnvironmentVariable("GST_DEBUG_DUMP_DOT_DIR"));
    for (const QString &name : folder.entryList({QStringLiteral("*-tamso-error.dot")}, QDir::Files)) {
        QFile graph(folder.filePath(name));
        if (graph.open(QIODevice::ReadOnly) && graph.readAll().contains(element))
            return true;
    }
    return false;
}

void markFreed(gpointer data, GObject *)
{
    *static_cast<bool *>(data) = true;
}

const char *const sceneQml = "import QtQuick 2.12\n"
                             "import QtQuick.Window 2.12\n"
                             "Window { visible: true; width: 320; height: 240\n"
                             "    property bool usingNativePlayer: false\n"
                             "    VideoWindow {}\n"
                             "}\n";
} // namespace

class MediaTest : public QObject
{
    Q_OBJECT

    // Every message, passed on to the program's handler: it carries "setVolume(...)"
    // console lines to the manager. Made in initTestCase, after Qt Test has put in its own.
    std::unique_ptr<MessageCapture> m_log;
    QQmlApplicationEngine *m_engine = nullptr;
    QObject *m_root = nullptr;
    QList<QProcess *> m_senders;

    void broadcast(const QString &group, int port, const QStringList &extra = {})
    {
        auto *sender = new QProcess(this);
        sender->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sender->start(qEnvironmentVariable("TAMSO_BROADCASTER"),
                      QStringList {QStringLiteral("--group"), group, QStringLiteral("--port"), QString::number(port),
                                   QStringLiteral("--ttl"), QStringLiteral("0"), QStringLiteral("--width"),
                                   QStringLiteral("320"), QStringLiteral("--height"), QStringLiteral("240")}
                          + extra);
        QVERIFY(sender->waitForStarted());
        m_senders.append(sender);
    }

    static void stopSender(QProcess *sender)
    {
        sender->terminate();
        if (!sender->waitForFinished(5000))
            sender->kill();
    }

private slots:
    void initTestCase()
    {
        m_log = std::make_unique<MessageCapture>(MessageCapture::PassAll, messageHandler);
        gst_init(nullptr, nullptr);
        qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");
        m_engine = new QQmlApplicationEngine(this);
        m_engine->loadData(sceneQml, QUrl(QStringLiteral("qrc:/mediatestscene.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        m_root = m_engine->rootObjects().first();
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QWindow *>(m_root)));
    }

    void cleanup()
    {
        for (QProcess *sender : qAsConst(m_senders))
            stopSender(sender);
        qDeleteAll(m_senders);
        m_senders.clear();
        m_log->clear();
    }

    void cleanupTestCase()
    {
        delete m_engine;
        m_engine = nullptr;
        pipelineManager = nullptr;
        m_log.reset();
    }

    // Only an address or a plain host name, and a port number, reach the description.
    void sourceValues_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("built");
        QTest::newRow("ipv4") << "239.255.3.1" << 5004 << true;
        QTest::newRow("host name") << "media-1.example" << 0 << true;
        QTest::newRow("ipv6") << "ff15::1" << 65535 << true;
        QTest::newRow("element added") << "239.255.3.1 ! filesink location=/tmp/x" << 5004 << false;
        QTest::newRow("url future form") << "v1.x!fakesink" << 5004 << false;
        QTest::newRow("ipv6 zone") << "fe80::1%a!b" << 5004 << false;
        QTest::newRow("quote") << "a\"b" << 5004 << false;
        QTest::newRow("blank") << "a b" << 5004 << false;
        QTest::newRow("empty") << "" << 5004 << false;
        QTest::newRow("port too big") << "239.255.3.1" << 65536 << false;
        QTest::newRow("negative port") << "239.255.3.1" << -1 << false;
    }

    void sourceValues()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, built);
        const VariantFactory::Built made = VariantFactory::passthrough(host, port, QStringLiteral("1234000000"), 1234);
        const Borrowed<GstElement> pipeline = made.variant ? made.variant->pipeline() : nullptr;
        QCOMPARE(pipeline != nullptr, built);
        if (!built) {
            QCOMPARE(m_log->count(QtWarningMsg, QStringLiteral("Refusing to build a pipeline")), 1);
            QCOMPARE(m_log->count(QStringLiteral("Final pipeline")), 0);
            QVERIFY(!made.variant);
            return;
        }
        const GstObjectRef<GstElement> source = child(pipeline, "udpvideo");
        QVERIFY(source);
        gchar *text = nullptr;
        gint boundPort = -1;
        guint64 timeout = 0;
        g_object_get(source.get(), "address", &text, "port", &boundPort, "timeout", &timeout, nullptr);
        const GCharRef address(text);
        QCOMPARE(QString::fromUtf8(address.get()), host);
        QCOMPARE(boundPort, port);
        QCOMPARE(timeout, guint64(1234000000));
        QVERIFY(child(pipeline, "glsink"));
        QVERIFY(child(pipeline, "volume"));
        QCOMPARE(made.variant->pipeline(), pipeline);
    }

    void overrideIsVerbatim()
    {
        EnvGuard env("TAMSO_PIPELINE", "fakesrc name=${PORT} ! fakesink");
        const VariantFactory::Built made = VariantFactory::passthrough(QStringLiteral("not checked here!"), 1,
                                                                       QStringLiteral("x"), 1);
        const Borrowed<GstElement> pipeline = made.variant ? made.variant->pipeline() : nullptr;
        QVERIFY(pipeline);
        QVERIFY(child(pipeline, "${PORT}"));
        QCOMPARE(m_log->count(QStringLiteral("Unable to retrieve udpsrc by name for statistics")), 1);
    }

    void overrideThatDoesNotParse()
    {
        EnvGuard env("TAMSO_PIPELINE", "fakesrc ! nosuchelementanywhere ! fakesink");
        PassthroughHelper helper(QStringLiteral("239.255.3.1"), 5004, QStringLiteral("1"));
        helper.build();
        QCOMPARE(helper.pipeline(), nullptr);
        QCOMPARE(m_log->count(QtWarningMsg, QStringLiteral("Error creating pipeline: ")), 1);
    }

    // The environment's time-out counts milliseconds; udpsrc counts nanoseconds.
    void passthroughTimeout_data()
    {
        QTest::addColumn<QByteArray>("milliseconds");
        QTest::addColumn<guint64>("nanoseconds");
        QTest::newRow("default") << QByteArray() << guint64(5000000000ULL);
        QTest::newRow("1500 ms") << QByteArray("1500") << guint64(1500000000ULL);
        QTest::newRow("one hour") << QByteArray("3600000") << guint64(3600000000000ULL);
    }

    void passthroughTimeout()
    {
        QFETCH(QByteArray, milliseconds);
        QFETCH(guint64, nanoseconds);
        if (!milliseconds.isNull())
            qputenv("TAMSO_PASSTHROUGH_TIMEOUT_MS", milliseconds);
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.2"), 5004, 9.0, QStringLiteral("rtp"));
        manager.startPipeline();
        qunsetenv("TAMSO_PASSTHROUGH_TIMEOUT_MS");
        QVERIFY(manager.currentVariant() && manager.currentVariant()->pipeline());
        guint64 timeout = 0;
        g_object_get(child(manager.currentVariant()->pipeline(), "udpvideo").get(), "timeout", &timeout, nullptr);
        QCOMPARE(timeout, nanoseconds);
    }

    // Mute and volume requests reach the "volume" element of either variant; the volume
    // comes as a console line that the message handler hands to the manager.
    void muteAndVolume_data()
    {
        QTest::addColumn<bool>("testPattern");
        QTest::newRow("passthrough") << false;
        QTest::newRow("test pattern") << true;
    }

    void muteAndVolume()
    {
        QFETCH(bool, testPattern);
        PipelineManager manager(nullptr, nullptr, {});
        pipelineManager = &manager;
        if (testPattern)
            manager.m_useTestPattern = true;
        else
            manager.addHostPortSettings(QStringLiteral("239.255.3.3"), 5004, 5.0, QStringLiteral("rtp"));
        manager.startPipeline();
        QVERIFY(manager.currentVariant());
        if (testPattern)
            QVERIFY(qobject_cast<TestPatternHelper *>(manager.currentVariant()));
        const GstObjectRef<GstElement> volume = child(manager.currentVariant()->pipeline(), "volume");
        QVERIFY(volume);

        gboolean muted = FALSE;
        manager.mute();
        g_object_get(volume.get(), "mute", &muted, nullptr);
        QVERIFY(muted);
        QCOMPARE(m_log->count(QStringLiteral("::mute( true ) - volume element found.")), 1);
        manager.unmute();
        g_object_get(volume.get(), "mute", &muted, nullptr);
        QVERIFY(!muted);

        // As main() forwards it and as the window's slider says it.
        setVolumeRequestHandler([](float level, const QString &text) { pipelineManager->setVolume(level, text); });
        QMessageLogger("qrc:/main.qml", 1, "handleVolumeSlider").debug("setVolume(50)");
        QTRY_COMPARE(m_log->count(QStringLiteral("Setting volume inside PipelineManager")), 1);
        gdouble level = 0;
        g_object_get(volume.get(), "volume", &level, nullptr);
        QCOMPARE(level, 0.5);
        QCOMPARE(m_log->count(QStringLiteral("::volume( 0.5 ) - volume element found.")), 1);
        pipelineManager = nullptr;
    }

    void requestsWithoutVolumeElement()
    {
        EnvGuard env("TAMSO_PIPELINE", "fakesrc ! fakesink");
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.4"), 5004, 5.0, QStringLiteral("rtp"));
        manager.startPipeline();
        manager.mute();
        manager.setVolume(20, QStringLiteral("20"));
        QTRY_COMPARE(
            m_log->count(QtCriticalMsg, QStringLiteral("Cannot find volume element named \"volume\" in pipeline!")), 2);
    }

    // A real broadcast: the picture's pipeline plays in the scene, and the statistics
    // tick once a second with a growing video0 and zeros elsewhere.
    void statisticsOfARealBroadcast()
    {
        broadcast(QStringLiteral("239.255.3.5"), 5004);
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.5"), 5004, 5.0, QStringLiteral("rtp"));
        manager.qmlObjectCreated(m_root, QUrl());
        QVERIFY(manager.currentVariant());
        QSignalSpy spy(manager.currentVariant(), &PipelineHelper::update);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 2 && spy.last().at(2).toULongLong() > 0, 15000);
        const int ticksBefore = spy.count();
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= ticksBefore + 3, 6000);
        // One tick a second, give or take the event loop.
        QVERIFY(clock.elapsed() >= 2000);
        quint64 previous = 0;
        for (const QList<QVariant> &tick : qAsConst(spy)) {
            QCOMPARE(tick.at(0).toULongLong(), 0ULL);
            QCOMPARE(tick.at(1).toULongLong(), 0ULL);
            QCOMPARE(tick.at(3).toULongLong(), 0ULL);
            QVERIFY(tick.at(2).toULongLong() >= previous);
            previous = tick.at(2).toULongLong();
        }
        QVERIFY(spy.last().at(2).toULongLong() > spy.at(ticksBefore - 1).at(2).toULongLong());
        QTRY_VERIFY_WITH_TIMEOUT(
            m_log->count(QStringLiteral("First decoded audio buffer left the volume element")) == 1, 5000);
    }

    // A silent source times out: the bus callback runs on the GLib loop thread and the
    // manager moves on, on its own thread.
    void timeoutFailsOverFromTheLoopThread()
    {
        EnvGuard env("TAMSO_PASSTHROUGH_TIMEOUT_MS", "300");
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.6"), 5004, 5.0, QStringLiteral("rtp"));
        manager.addHostPortSettings(QStringLiteral("239.255.3.7"), 5004, 5.0, QStringLiteral("rtp"));
        QList<GThread *> threads;
        QMutex threadsMutex;
        connect(
            &manager, &PipelineManager::failover, this,
            [&]() {
                QMutexLocker lock(&threadsMutex);
                threads.append(g_thread_self());
            },
            Qt::DirectConnection);
        manager.qmlObjectCreated(m_root, QUrl());
        QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("address=239.255.3.7")) >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("address=239.255.3.6")) >= 2, 10000);
        manager.stopPipeline();
        QMutexLocker lock(&threadsMutex);
        QVERIFY(!threads.isEmpty());
        for (GThread *thread : qAsConst(threads))
            QCOMPARE(thread, loopThread);
        QVERIFY(m_log->count(QStringLiteral("busCallback() - element  \"udpvideo\"  timed out. Try failover...")) >= 2);
    }

    // Once the manager lets a variant go, its pipeline is freed at once: neither the
    // video element nor the bus watch keeps it, and the window's next sync touches nothing.
    void stoppedPipelineIsFreedAtOnce()
    {
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.8"), 5004, 5.0, QStringLiteral("rtp"));
        manager.qmlObjectCreated(m_root, QUrl());
        QVERIFY(manager.currentVariant());
        const Borrowed<GstElement> pipeline = manager.currentVariant()->pipeline();
        QVERIFY(pipeline);
        bool freed = false;
        g_object_weak_ref(G_OBJECT(pipeline), markFreed, &freed);
        // A sync request is still pending when the pipeline goes.
        manager.stopPipeline();
        QVERIFY(freed);
        auto *window = qobject_cast<QQuickWindow *>(m_root);
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        window->update();
        QVERIFY(frames.wait(5000));
        QTest::qWait(200);
    }

    // An error on the bus leaves the graph it happened in as a dot file, for GStreamer's tools.
    void errorLeavesItsGraph()
    {
        EnvGuard env("TAMSO_PIPELINE", "filesrc name=unreadable location=/nonexistent/tamso ! fakesink");
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.16"), 5004, 5.0, QStringLiteral("rtp"));
        manager.qmlObjectCreated(m_root, QUrl());
        QTRY_VERIFY_WITH_TIMEOUT(errorGraphNames("unreadable"), 10000);
        manager.stopPipeline();
    }

    // Below a second the FEC time-out would have become 0, which switches it off.
    void shortFecTimeoutStillFailsOver()
    {
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.11"), 5004, 0.5, QStringLiteral("fec"));
        manager.addHostPortSettings(QStringLiteral("239.255.3.12"), 5004, 0.5, QStringLiteral("fec"));
        manager.qmlObjectCreated(m_root, QUrl());
        QVERIFY(manager.currentVariant());
        guint64 timeout = 0;
        g_object_get(child(manager.currentVariant()->pipeline(), "udpvideo").get(), "timeout", &timeout, nullptr);
        QCOMPARE(timeout, guint64(1000000000ULL));
        QTRY_COMPARE_WITH_TIMEOUT(manager.currentIndex(), 1, 10000);
        manager.stopPipeline();
    }

    // Reports queued about a pipeline that is gone count for nothing: two time-outs of
    // one source move the walk on once, not past the next source.
    void lateReportsOfAnEarlierPipeline()
    {
        PipelineManager manager(nullptr, nullptr, {});
        for (const char *group : {"239.255.3.13", "239.255.3.14", "239.255.3.15"})
            manager.addHostPortSettings(QString::fromLatin1(group), 5004, 5.0, QStringLiteral("rtp"));
        manager.startPipeline();
        const quint64 attempt = manager.currentAttempt();
        manager.reportFailure(attempt, PipelineManager::Failure::Silence, QStringLiteral("first"));
        manager.reportFailure(attempt, PipelineManager::Failure::Silence, QStringLiteral("second"));
        QTRY_VERIFY(manager.currentVariant() && manager.currentAttempt() > attempt);
        QTest::qWait(100);
        QCOMPARE(manager.currentIndex(), 1);
        QCOMPARE(m_log->count(QStringLiteral("Ignoring a failure of an earlier pipeline:")), 1);
    }

    // Rebuilds on the GUI thread racing time-outs on the loop thread. (Restart requests
    // this close together would be merged; failovers rebuild each time.)
    void restartsRacingTimeouts()
    {
        EnvGuard env("TAMSO_PASSTHROUGH_TIMEOUT_MS", "5");
        PipelineManager manager(nullptr, nullptr, {});
        manager.addHostPortSettings(QStringLiteral("239.255.3.9"), 5004, 5.0, QStringLiteral("rtp"));
        manager.addHostPortSettings(QStringLiteral("239.255.3.10"), 5004, 5.0, QStringLiteral("rtp"));
        manager.qmlObjectCreated(m_root, QUrl());
        for (int i = 0; i < 60; ++i) {
            manager.nextPipeline();
            QTest::qWait(i % 3 == 0 ? 30 : 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_log->count(QStringLiteral("timed out. Try failover...")) > 0, 5000);
        manager.stopPipeline();
    }
};

static gpointer runLoop(gpointer data)
{
    g_main_loop_run(static_cast<GMainLoop *>(data));
    return nullptr;
}

int main(int argc, char *argv[])
{
    // As in the program: the GLib loop thread owns the default context, Qt uses its own.
    qputenv("QT_NO_GLIB", "1");
    qputenv("GST_TAMSO_NO_SETUP_ENV_VARS", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    // Read once, by gst_init: where a pipeline error's graph goes.
    const QTemporaryDir graphs;
    qputenv("GST_DEBUG_DUMP_DOT_DIR", graphs.path().toUtf8());
    QGuiApplication app(argc, argv);
    const GMainLoopRef loop(g_main_loop_new(nullptr, FALSE));
    loopThread = g_thread_new("Tamso-main-loop", runLoop, loop.get());
    int result = 0;
    {
        MediaTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    g_main_loop_quit(loop.get());
    g_thread_join(loopThread);
    return result;
}

#include "tst_media.moc"

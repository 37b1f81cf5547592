/*
 * Starts the program and decides which kind of run it becomes: a usage or version print, a
 * reachability check, a hand-over to a running viewer, a remote-session warning, a trace, or the
 * normal viewer window. main() tries them in that order, and all but the last return early. A GLib
 * loop runs on its own thread from early in main() until shutdown(), which every return after the
 * thread's start goes through. For the viewer, TamsoApp's signals are wired to the pipeline
 * manager, the loggers and the viewing session before the command-line link is parsed; the QML
 * engine is created last and destroyed before shutdown().
 */
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml>

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include "app/browserlauncher.h"
#endif
#include "app/globals.h"
#include "app/inifileloader.h"
#include "app/launchurl.h"
#include "app/reachabilitycheck.h"
#include "app/statuspublisher.h"
#include "app/tamsoapp.h"
#include "app/usage.h"
#include "app/viewingsession.h"
#include "buildinfo.h"
#include "diagnostics/applogger.h"
#include "diagnostics/jsonlogger.h"
#include "diagnostics/loggingglobals.h"
#include "diagnostics/messagehandler.h"
#include "diagnostics/startuptimeline.h"
#include "pipelines/pipelinemanager.h"
#include "pipelines/receptionsampler.h"
#include "platform/platform.h"
#include "ui/videoelement.h"

// Blocks in g_main_loop_run() until shutdown() quits the loop. `data` is the GMainLoop that main()
// created; it is borrowed and not released here.
static gpointer mainLoopThreadFunc(gpointer data)
{
    qDebug() << "mainLoopThreadFunc: starting GMainLoop";
    g_main_loop_run(static_cast<GMainLoop *>(data));
    qDebug() << "mainLoopThreadFunc: GMainLoop ended";
    return nullptr;
}

// GStreamer reads GST_REGISTRY when it initialises, so this has to run before that. The file name
// carries the version and commit, so builds that differ in either keep separate registries. With
// neither a local application data folder nor HOME the variable stays as it was; otherwise a value
// set from outside is replaced.
static void pointGstRegistry()
{
    const QString fileName = QStringLiteral("tamso-registry-" TAMSO_VERSION_TEXT "-" TAMSO_COMMIT_STRING ".bin");
    QString path;
    const QString localAppData = Platform::localAppData();
    if (!localAppData.isEmpty())
        path = localAppData + QLatin1Char('/') + fileName;
    else if (qEnvironmentVariableIsSet("HOME"))
        path = qEnvironmentVariable("HOME") + QStringLiteral("/.tamso/") + fileName;
    else
        return;
    qputenv("GST_REGISTRY", path.toUtf8());
}

static QIcon applicationIcon()
{
    QIcon icon;
    // Size 16 names :/tamso_16.png and so on, so a size added here needs a resource of that name.
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/tamso_%1.png").arg(size), QSize(size, size));
    return icon;
}

// The link itself asks for the trace window: such a start runs on its own, so it is never
// handed to a running viewer and never takes the links of later starts.
static bool linkAsksForTrace(int argc, char **argv)
{
    // Most links never mention it; the parse logs every item, once is enough for those.
    if (argc < 2 || !std::strstr(argv[1], "trace"))
        return false;
    // The 5.0 only fills the parameter: nothing but the actions of this result is read.
    const LaunchUrl launch = LaunchUrl::parse(QUrl(QString::fromUtf8(argv[1]), QUrl::TolerantMode), 5.0);
    QString trace;
    // The last Trace item decides, so a value followed by an empty one counts as no trace.
    for (const auto &action : launch.actions) {
        if (action.first == LaunchUrl::Action::Trace)
            trace = action.second;
    }
    return !trace.isEmpty();
}

// The window's part of the start-up timeline. The scene graph's signals come on its render thread.
static void watchStartup(QQuickWindow *window)
{
    // The caller passes the result of a qobject_cast, which is null when the root object is no
    // QQuickWindow.
    if (!window)
        return;
    // The window can already be visible once load() has returned; visibleChanged fired before this
    // connection then and will not report it.
    if (window->isVisible())
        StartupTimeline::mark(StartupTimeline::Mark::WindowShown);
    QObject::connect(window, &QWindow::visibleChanged, [](bool visible) {
        if (visible)
            StartupTimeline::mark(StartupTimeline::Mark::WindowShown);
    });
    // Direct, so the mark is taken on the emitting thread at that moment. A queued call would wait
    // for the GUI thread's event loop and record a later time.
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, window,
        []() { StartupTimeline::mark(StartupTimeline::Mark::SceneGraphReady); }, Qt::DirectConnection);
    // Disconnected once the first picture is up: every later frame would pay for it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [connection]() {
            // The lambda needs its own connection handle, which exists only after connect()
            // returns; the shared pointer lets it see the handle assigned afterwards. The handler
            // stays connected over as many swaps as it takes until FirstFrameShown is marked.
            StartupTimeline::frameSwapped();
            if (StartupTimeline::isMarked(StartupTimeline::Mark::FirstFrameShown))
                QObject::disconnect(*connection);
        },
        Qt::DirectConnection);
}

// Quit comes before join: the thread leaves its loop only when told to, so joining first would
// wait for ever.
static void shutdown()
{
    g_main_loop_quit(mainLoop);
    g_thread_join(mainLoopThread);
    mainLoopThread = nullptr;
}

// Returns 0 after a usage print, a viewer, trace or remote-session run and a successful hand-over,
// 1 when a launch could not be handed over, and the check's own status for a reachability check.
int main(int argc, char *argv[])
{
    if (printUsageOrVersion(argc, argv))
        return 0;
    // Before any display is asked for: the check runs where nobody is logged in.
    if (ReachabilityCheck::isRequested(argc, argv))
        return ReachabilityCheck::run(argc, argv);

    // Installed after the reachability check has had its turn, because that run sets a handler of
    // its own to keep standard output for the report.
    qInstallMessageHandler(messageHandler);
    qDebug() << "Setup logging handler";

    pointGstRegistry();

    mainLoop = g_main_loop_new(nullptr, FALSE);
    mainLoopThread = g_thread_new("Tamso-main-loop", mainLoopThreadFunc, mainLoop);

    qDebug() << "Setting up QCoreApplication";
    StartupTimeline::mark(StartupTimeline::Mark::ProcessStart);
    QCoreApplication::setOrganizationName(QStringLiteral("Tamso"));
    // Both attributes have to be set before the application object, TamsoApp below, is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    Platform::prepareEventDispatcher();

    // Worked out before TamsoApp exists because its constructor takes the result. A tracing start
    // with process id 4711 passes "trace 4711", which no other process running at that time
    // shares.
    const bool tracing = linkAsksForTrace(argc, argv);
    qDebug() << "Instantiate TamsoApp";
    TamsoApp app(argc, argv, tracing ? QStringLiteral("trace %1").arg(QCoreApplication::applicationPid()) : QString());
    qDebug() << "Started tamso app";
    QGuiApplication::setWindowIcon(applicationIcon());
    // Lets desktops match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("tamso"));
    Platform::quitOnTerminationRequests();

    QObject::connect(&app, &TamsoApp::receivedMessage, &app, &TamsoApp::onMessageReceived);

    // Can be null, so each later use of settings tests the pointer first.
    IniSettings *settings = setupLoggersAndConfig(app);
    qDebug() << "Setup loggers";

    if (app.isSecondary()) {
        // A trace in tamso.ini is for a start that has no viewer to go to.
        if (settings && !settings->trace.isEmpty())
            qInfo() << "The trace of tamso.ini is not used: the link goes to the running viewer";
        qInfo() << "Secondary app is open, sending message";
        qDebug() << "Secondary instance number: " << app.instanceNumber();
        // arguments() begins with the program's own path, so the message does too.
        const QByteArray message = QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8();
        qDebug() << "Message: " << message;
        // A primary that is busy for a moment still gets the launch; a lost one is said out loud.
        const bool handedOver = app.sendMessage(message, 2000);
        if (!handedOver) {
            qCritical() << "The launch could not be handed to the running viewer";
            std::fprintf(stderr, "tamso: could not hand this launch to the running viewer (no answer within 2 s)\n");
        }
        shutdown();
        return handedOver ? 0 : 1;
    }

    const bool remote = Platform::isRemoteSession();
    qInfo() << "Running in remote session: " << remote;
    if (remote && (!settings || !settings->ignoreRemoteSessionDetection)) {
        qWarning() << "Tamso Multicast App cannot run under remote sessions";
        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/remote_warning.qml")));
        // The app holds a bare pointer to this local engine, so it is cleared before the engine
        // goes out of scope.
        app.m_engine = &engine;
        QGuiApplication::exec();
        app.m_engine = nullptr;
        shutdown();
        return 0;
    }

    qDebug() << "Creating pipeline manager";
    // Created without sources; those of a link arrive through addHostPortSettings, connected
    // below.
    pipelineManager = new PipelineManager(&app, jsonLogger, QList<HostPortSettings>());
    auto *status = new StatusPublisher(pipelineManager, &app);
    setVolumeRequestHandler([](float level, const QString &text) { pipelineManager->setVolume(level, text); });

    QObject::connect(&app, &TamsoApp::addHostPortSettings, pipelineManager, &PipelineManager::addHostPortSettings);
    // Queued, so a restart asked for while a link is being parsed waits for the event loop. By
    // then the sources sent over the connection above are in place.
    QObject::connect(&app, &TamsoApp::restartPipeline, pipelineManager, &PipelineManager::restartPipeline,
                     Qt::QueuedConnection);
    QObject::connect(&app, &TamsoApp::webinarIdSignal, pipelineManager, &PipelineManager::webinarID);
    QObject::connect(&app, &TamsoApp::perfLogSignal, jsonLogger, &JsonLogger::startLogging);
    QObject::connect(&app, &TamsoApp::appLogSignal, appLogger, &AppLogger::startLogging);
    QObject::connect(&app, &TamsoApp::setTestPattern, pipelineManager, &PipelineManager::setTestPattern);

    // The records of each viewing; the test pattern and trace mode show no broadcast.
    auto *sampler = new ReceptionSampler(pipelineManager, &app);
    QObject::connect(sampler, &ReceptionSampler::pictureRead, &app, &TamsoApp::showPicture);
    QObject::connect(pipelineManager, &PipelineManager::captionsChanged, &app, &TamsoApp::showCaptions);
    auto *session = new ViewingSession(pipelineManager, sampler, jsonLogger,
                                       useTestPattern ? QString() : ViewingSession::defaultStateFile(), &app);
    QObject::connect(&app, &TamsoApp::addHostPortSettings, session, &ViewingSession::addSource);
    QObject::connect(&app, &TamsoApp::webinarIdSignal, session, &ViewingSession::setWebinarId);
    // A viewing is recorded only when a broadcast is shown. The manager's flag is copied from
    // useTestPattern further down, after the link is parsed, so both are asked. For the same
    // reason the trace of tamso.ini is asked as well as m_trace, which takes it over later.
    QObject::connect(&app, &TamsoApp::restartPipeline, session, [&app, session, settings]() {
        if (!useTestPattern && !pipelineManager->m_useTestPattern && app.m_trace.isEmpty()
            && !(settings && !settings->trace.isEmpty()))
            session->launched();
    });
    // aboutToQuit comes as the event loop ends, while the manager and the session still exist, so
    // the record is closed as Closed.
    QObject::connect(&app, &QGuiApplication::aboutToQuit, session,
                     [session]() { session->end(ViewingSession::Ended::Closed); });

    // Has to follow the connections above: a signal emitted before its receiver is connected is
    // lost.
    if (argc > 1)
        app.parseUrlQuery(QString::fromUtf8(argv[1]));

    app.startTestPatternTimer(useTestPattern);
    app.startProtocolHandlerSimulation(simulateProtocolHandler);
    app.startStatisticsSimulation(simulateStats);

    // A trace in tamso.ini replaces the one from the link.
    if (settings && !settings->trace.isEmpty())
        app.m_trace = settings->trace;
    if (!app.m_trace.isEmpty()) {
        qInfo() << "Trace is: " << app.m_trace;
        app.runTraceMode();
        // The link's pipeline may have been built behind the trace window.
        pipelineManager->stopPipeline();
        shutdown();
        return 0;
    }

    pipelineManager->m_useTestPattern = useTestPattern;
    qDebug() << "Register VideoElement type with qml system.";
    // Has to come before the engine loads a file that imports VideoElement 1.0, or that import
    // fails.
    qmlRegisterType<VideoElement>("VideoElement", 1, 0, "VideoElement");

#ifdef Q_OS_UNIX
    // Outlives the window, whose panels hand their links to the system browser.
    BrowserLauncher browserLauncher;
#endif
    qDebug() << "Instantiate QQmlApplicationEngine";
    {
        QQmlApplicationEngine engine;
        // objectCreated is emitted from inside load(), before m_engine is set below. The queued
        // connections deliver it once exec() runs, when the app can already reach the engine.
        QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, pipelineManager,
                         &PipelineManager::qmlObjectCreated, Qt::QueuedConnection);
        QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, &TamsoApp::qmlObjectCreated,
                         Qt::QueuedConnection);
        QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, status, &StatusPublisher::republish,
                         Qt::QueuedConnection);

        const QUrl url(QStringLiteral("qrc:/main.qml"));
        qDebug() << "Load root qml file from " << url;
        engine.load(url);
        app.m_engine = &engine;

        const QList<QObject *> roots = engine.rootObjects();
        // Without a root object the event loop is not entered, and control falls through to the
        // same clean-up as a normal exit.
        if (roots.isEmpty() || !roots.first()) {
            qCritical() << "Main window could not be loaded from " << url;
        } else {
            watchStartup(qobject_cast<QQuickWindow *>(roots.first()));
            // These signals are declared in QML and have no C++ member pointer, so they are
            // connected by name. The names are matched at run time: a renamed signal gives a
            // warning and no connection, not a build error.
            QObject::connect(roots.first(), SIGNAL(mute()), pipelineManager, SLOT(mute()));
            QObject::connect(roots.first(), SIGNAL(unmute()), pipelineManager, SLOT(unmute()));
            QObject::connect(roots.first(), SIGNAL(linkEntered(QString)), &app, SLOT(openTypedLink(QString)));
            QGuiApplication::exec();
        }
        // The scene goes with the engine; no pipeline may keep drawing into it.
        pipelineManager->stopPipeline();
        // Cleared before the closing brace destroys the engine, so late calls into the scene find
        // no engine and return.
        app.m_engine = nullptr;
    }
    shutdown();
    return 0;
}

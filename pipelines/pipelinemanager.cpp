#include "pipelines/pipelinemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <cstdlib>
#include <limits>

#include "app/gstenvironment.h"
#include "app/tamsoapp.h"
#include "pipelines/buswatch.h"
#include "pipelines/passthroughhelper.h"
#include "pipelines/pipelinehelper.h"
#include "pipelines/testpatternhelper.h"
#include "pipelines/ulpfechelper.h"
#include "ui/videoelement.h"

namespace {
const int qmlRetryLimit = 20;
const int qmlRetryDelayMs = 1000;
const char *const defaultPassthroughTimeout = "5000000000";
const qint64 nanosecondsPerMillisecond = 1000000;
const double nanosecondsPerSecond = 1e9;

// Whole seconds of a source's time-out; nonsense (negative, NaN, beyond 64 bits
// of nanoseconds) must not reach the integer conversion.
quint64 wholeSeconds(double seconds)
{
    const double limit = double(std::numeric_limits<quint64>::max()) / nanosecondsPerSecond;
    if (!(seconds > 0))
        return 0;
    if (seconds >= limit)
        return quint64(limit) - 1;
    return quint64(seconds);
}
} // namespace

PipelineManager::PipelineManager(TamsoApp *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings)
    : m_jsonLogger(jsonLogger)
    , m_settings(settings)
    , m_app(app)
    , m_currentIndex(settings.isEmpty() ? -1 : 0)
{
    // The bus callback asks from the GLib thread; the walk happens here.
    connect(this, &PipelineManager::failover, this, &PipelineManager::nextPipeline, Qt::QueuedConnection);
    if (!qEnvironmentVariableIsSet("GST_TAMSO_NO_SETUP_ENV_VARS"))
        setupGstEnvironment(QDir(QCoreApplication::applicationDirPath()));
    gst_init(nullptr, nullptr);
}

PipelineManager::~PipelineManager()
{
    qDebug() << "Destroying the pipeline within the destructor";
    stopPipeline();
}

bool PipelineManager::hasSettingsAt(int index)
{
    qDebug() << "Checking for ulp fec parameters at: " << index << ", size " << m_settings.size();
    const bool inList = index >= 0 && index < m_settings.size();
    bool result = false;
    if (inList) {
        const HostPortSettings &entry = m_settings.at(index);
        qDebug() << "Got values: " << entry.host << " : " << entry.port;
        result = !entry.host.isEmpty() && entry.port >= 0;
    }
    qDebug() << "Has ulp fec at:" << result;
    return result;
}

QString PipelineManager::passthroughTimeoutText() const
{
    if (qEnvironmentVariableIsSet("TAMSO_PASSTHROUGH_TIMEOUT_MS")) {
        const qint64 ms = std::atoi(qgetenv("TAMSO_PASSTHROUGH_TIMEOUT_MS").constData());
        const QString text = QString::number(ms * nanosecondsPerMillisecond);
        qDebug() << "Using environment passthrough timeout (in nanoseconds): " << text;
        return text;
    }
    const QString text = QString::fromLatin1(defaultPassthroughTimeout);
    qDebug() << "Using default passthrough timeout: " << text;
    return text;
}

PipelineHelper *PipelineManager::createPipelineHelper()
{
    PipelineHelper *variant = nullptr;
    if (hasSettingsAt(m_currentIndex)) {
        const HostPortSettings entry = m_settings.at(m_currentIndex);
        const quint64 seconds = wholeSeconds(entry.timeoutSeconds);
        if (entry.protocol == QLatin1String("fec")) {
            qDebug() << "Creating ULP FEC pipeline" << entry.host << ":" << entry.port << " timeout " << seconds;
            const quint64 timeoutNs = quint64(double(seconds) * nanosecondsPerSecond);
            variant = new UlpFecHelper(entry.host, entry.port, timeoutNs, m_jsonLogger, m_webinarId, 0, 0);
        } else {
            const QString timeoutText = passthroughTimeoutText();
            qDebug() << "Creating passthrough pipeline";
            variant = new PassthroughHelper(entry.host, entry.port, timeoutText);
        }
    } else if (m_useTestPattern) {
        variant = new TestPatternHelper();
    } else {
        qDebug() << "No pipeline can be started";
        return nullptr;
    }

    if (GstElement *pipeline = variant->pipeline()) {
        qDebug() << "PipelineManager::createPipelineHelper(): Setting bus listener...";
        if (m_busWatch)
            m_busWatch->detach();
        m_busWatch = BusWatch::install(pipeline, this);
    }

    qDebug() << "Wiring update and onStatistics together";
    if (m_app)
        connect(variant, &PipelineHelper::update, m_app, &TamsoApp::onStatistics);
    qDebug() << "Done with pump-priming onStatistics";
    return variant;
}

void PipelineManager::startPipeline()
{
    qDebug() << "PipelineManager:startPipeline() - starting...";
    if (!m_variant) {
        qDebug() << "PipelineManager::startPipeline() - create pipeline...";
        m_variant = createPipelineHelper();
    }
    qDebug() << "PipelineManager::startPipeline() - finished.";
}

void PipelineManager::stopPipeline()
{
    if (!m_variant) {
        qDebug() << "PipelineManager::stopPipeline() - nothing to stop";
        return;
    }
    qDebug() << "PipelineManager::stopPipeline(): delete current helper";
    // No bus message and no scene-graph sync may reach the pipeline once it goes.
    if (m_busWatch) {
        m_busWatch->detach();
        m_busWatch.reset();
    }
    if (m_videoElement)
        m_videoElement->releasePipeline(m_variant->pipeline());
    delete m_variant;
    m_variant = nullptr;
    qDebug() << "PipelineManager::stopPipeline(): done";
}

void PipelineManager::restartPipeline()
{
    qDebug() << "PipelineManager::restartPipeline() - stop pipeline...";
    stopPipeline();
    qDebug() << "PipelineManager::restartPipeline() - start pipeline...";
    startPipeline();
    if (m_qmlReady) {
        qDebug() << "QML is ready, attempting to setup pipeline inside QML";
        if (m_videoElement && m_variant)
            m_videoElement->setPipeline(m_variant->pipeline());
        else
            qDebug() << "Error: video element is NULL or helper is NULL" << m_videoElement.data() << m_variant;
    } else {
        qDebug() << "QML is not ready, waiting on pipeline setup";
    }
    qDebug() << "PipelineManager::restartPipeline() - finished.";
}

void PipelineManager::nextPipeline()
{
    int maximum = 0;
    if (m_app)
        maximum = m_app->maximumFailureCount();
    else
        qDebug() << "m_app is not yet set, cannot retrieve max count";
    qDebug() << "nextPipeline() :: Max failures / failureCount: " << maximum << " / " << m_failureCount;
    if (maximum != 0 && m_failureCount >= maximum) {
        qDebug() << "Got limit of failures, notifying user";
        emit onFailed();
        return;
    }
    if (m_currentIndex >= 0) {
        ++m_currentIndex;
        if (m_currentIndex >= m_settings.size())
            m_currentIndex = 0;
    }
    ++m_failureCount;
    restartPipeline();
}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol)
{
    qDebug() << "PipelineManager::addHostPortSettings " << host << " : " << port << " " << timeoutSeconds;
    m_settings.append({host, port, timeoutSeconds, protocol});
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}

void PipelineManager::webinarID(QString wid)
{
    m_webinarId = wid;
}

void PipelineManager::setTestPattern(QString pattern)
{
    Q_UNUSED(pattern)
    m_useTestPattern = true;
}

void PipelineManager::qmlObjectCreated(QObject *obj, QUrl objUrl)
{
    m_qmlReady = true;
    qDebug() << "PipelineManager::qmlObjectCreated: " << objUrl << "/" << obj;

    m_videoElement = obj ? obj->findChild<VideoElement *>(QStringLiteral("videoel")) : nullptr;
    qDebug() << "Video element pointer is: " << m_videoElement.data();
    if (!m_videoElement) {
        qCritical() << "PipelineManager::qmlObjectCreated: cannot find videoElement";
        return;
    }

    qDebug() << "Call startPipeline()";
    startPipeline();
    qDebug() << "Call startPipeline() - finished.";

    // The retries below come back here; one connection is enough.
    if (m_app)
        connect(this, &PipelineManager::onFailed, m_app, &TamsoApp::onPipelineFailed, Qt::UniqueConnection);

    if (m_variant) {
        qDebug() << "Set pipeline in VideoElement";
        m_videoElement->setPipeline(m_variant->pipeline());
        return;
    }

    const bool usingNativePlayer = obj->property("usingNativePlayer").toBool();
    qDebug() << "Using native player:" << usingNativePlayer;
    if (!usingNativePlayer && m_qmlRetryCount < qmlRetryLimit) {
        qDebug() << "Pipeline is not ready, retrying in one second";
        const QPointer<QObject> root(obj);
        QTimer::singleShot(qmlRetryDelayMs, this, [this, root, objUrl]() {
            ++m_qmlRetryCount;
            if (root)
                qmlObjectCreated(root, objUrl);
        });
    }
}

void PipelineManager::mute()
{
    if (!m_variant)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    m_variant->setMute(true);
}

void PipelineManager::unmute()
{
    if (!m_variant)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    m_variant->setMute(false);
}

void PipelineManager::setVolume(float level, QString msg)
{
    // The message handler calls this from inside itself, where anything logged bypasses
    // the text log, and on whatever thread logged the line: do the work later, here.
    QMetaObject::invokeMethod(this, [this, level, msg]() {
        if (!m_variant)
            return;
        qDebug() << "Setting volume inside PipelineManager " << level << "(" << msg << ")";
        m_variant->setVolume(level / 100);
    }, Qt::QueuedConnection);
}

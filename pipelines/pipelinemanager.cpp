#include "pipelines/pipelinemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkInterface>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pipelines/gstenvironment.h"
#include "diagnostics/jsonlogger.h"
#include "pipelines/buswatch.h"
#include "pipelines/lossstatistics.h"
#include "network/multicastendpoint.h"
#include "network/multicastwatch.h"
#include "pipelines/passthroughhelper.h"
#include "pipelines/picturewatchdog.h"
#include "pipelines/pipelinehelper.h"
#include "pipelines/pipelinehost.h"
#include "pipelines/rtpfecclient.h"
#include "pipelines/testpatternhelper.h"
#include "pipelines/ulpfechelper.h"
#include "pipelines/webstreamhelper.h"
#include "ui/videoelement.h"

namespace {
const int qmlRetryLimit = 20;
const int qmlRetryDelayMs = 1000;
const char *const defaultPassthroughTimeout = "5000000000";
const int defaultTimeoutMs = 5000;
const qint64 nanosecondsPerMillisecond = 1000000;
// A FEC source uses its base port and the three after it.
const int lastFecBasePort = 65535 - 3;
const double nanosecondsPerSecond = 1e9;
// Below this the FEC time-out is raised: a time-out of 0 would switch it off.
const quint64 minimumFecTimeoutSeconds = 1;
const int firstRetryPauseMs = 1000;
const int maximumRetryPauseMs = 30000;
// A burst of launches rebuilds once at its start and once more at most per this much.
const int restartMergeMs = 1000;
// Packets of the multicast source must come this long without a pause before the switch back.
const int returnSteadyMs = 3000;
const int maximumReturnSteadyMs = 300000;
// The static RTP payload type of MPEG transport streams, which the multicast senders use.
const int transportStreamPayloadType = 33;

bool isMulticastProtocol(const QString &protocol)
{
    return protocol == QLatin1String("fec") || protocol == QLatin1String("rtp")
        || protocol == QLatin1String("passthrough") || protocol == QLatin1String("udp");
}

// The FEC source's time-out in whole seconds, at least one; nonsense (negative, NaN,
// beyond 64 bits of nanoseconds) must not reach the integer conversion.
quint64 fecTimeoutSeconds(double seconds)
{
    const double limit = double(std::numeric_limits<quint64>::max()) / nanosecondsPerSecond;
    if (!(seconds >= minimumFecTimeoutSeconds))
        return minimumFecTimeoutSeconds;
    if (seconds >= limit)
        return quint64(limit) - 1;
    return quint64(seconds);
}

int indexOf(const QList<HostPortSettings> &list, const HostPortSettings &source)
{
    for (int i = 0; i < list.size(); ++i) {
        const HostPortSettings &entry = list.at(i);
        if (entry.host == source.host && entry.port == source.port && entry.protocol == source.protocol)
            return i;
    }
    return -1;
}
} // namespace

PipelineManager::PipelineManager(PipelineHost *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings)
    : m_jsonLogger(jsonLogger)
    , m_settings(settings)
    , m_app(app)
    , m_currentIndex(settings.isEmpty() ? -1 : 0)
    , m_retryPauseMs(firstRetryPauseMs)
    , m_returnSteadyMs(returnSteadyMs)
{
    connect(this, &PipelineManager::stateChanged, this, &PipelineManager::followSourceKind);
    // The bus callback reports from the GLib thread; the walk happens here.
    connect(this, &PipelineManager::failover, this, &PipelineManager::takeFailureReports, Qt::QueuedConnection);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PipelineManager::rebuild);
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &PipelineManager::restartNow);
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

QString PipelineManager::sourceText(int index) const
{
    if (index < 0 || index >= m_settings.size())
        return QString();
    const HostPortSettings &entry = m_settings.at(index);
    // A web stream's host is its whole address; what follows a "?" may be a viewer's token.
    if (isWebSource(index))
        return QUrl(entry.host).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // As the link wrote it, IPv6 addresses in brackets.
    const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(entry.host, entry.port);
    if (endpoint.isValid())
        return QStringLiteral("%1://%2").arg(entry.protocol, endpoint.text());
    return QStringLiteral("%1://%2:%3").arg(entry.protocol, entry.host).arg(entry.port);
}

bool PipelineManager::isWebSource(int index) const
{
    return index >= 0 && index < m_settings.size() && HostPortSettings::isWebScheme(m_settings.at(index).protocol);
}

int PipelineManager::passthroughTimeoutMs() const
{
    if (qEnvironmentVariableIsSet("TAMSO_PASSTHROUGH_TIMEOUT_MS"))
        return std::atoi(qgetenv("TAMSO_PASSTHROUGH_TIMEOUT_MS").constData());
    return defaultTimeoutMs;
}

QString PipelineManager::passthroughTimeoutText() const
{
    if (qEnvironmentVariableIsSet("TAMSO_PASSTHROUGH_TIMEOUT_MS")) {
        const QString text = QString::number(qint64(passthroughTimeoutMs()) * nanosecondsPerMillisecond);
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
    m_timeoutMs = defaultTimeoutMs;
    m_buildProblem.clear();
    if (hasSettingsAt(m_currentIndex)) {
        const HostPortSettings entry = m_settings.at(m_currentIndex);
        if (entry.protocol == QLatin1String("fec")) {
            if (entry.port > lastFecBasePort) {
                qWarning() << "Refusing to build a pipeline for the FEC base port " << entry.port
                           << ": the source needs it and the three ports after it";
                m_buildProblem = QStringLiteral("the port %1 and the three after it are not all ports").arg(entry.port);
                return nullptr;
            }
            // A card named in the link that this computer does not have (eth0 where the
            // card is enp3s0) would otherwise be ignored without a word.
            const QString iface = qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE");
            if (!iface.isEmpty() && !QNetworkInterface::interfaceFromName(iface).isValid()) {
                qWarning() << "There is no network interface" << iface << "to receive" << sourceText(m_currentIndex)
                           << "on";
                m_buildProblem = QStringLiteral("there is no network interface %1").arg(iface);
                return nullptr;
            }
            const quint64 seconds = fecTimeoutSeconds(entry.timeoutSeconds);
            qDebug() << "Creating ULP FEC pipeline" << entry.host << ":" << entry.port << " timeout " << seconds;
            m_timeoutMs = int(std::min<quint64>(seconds * 1000, std::numeric_limits<int>::max()));
            const quint64 timeoutNs = quint64(double(seconds) * nanosecondsPerSecond);
            variant = new UlpFecHelper(entry.host, entry.port, timeoutNs, m_jsonLogger, m_webinarId, 0, 0);
        } else if (HostPortSettings::isWebScheme(entry.protocol)) {
            m_timeoutMs = passthroughTimeoutMs();
            variant = new WebStreamHelper(QUrl(entry.host), m_timeoutMs);
        } else if (!isMulticastProtocol(entry.protocol)) {
            qWarning() << "Refusing the source" << sourceText(m_currentIndex)
                       << ": only multicast sources and http or https streams are played";
            m_buildProblem = QStringLiteral("only multicast sources and http or https streams are played");
            return nullptr;
        } else {
            const QString timeoutText = passthroughTimeoutText();
            m_timeoutMs = passthroughTimeoutMs();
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
    if (m_app) {
        connect(variant, &PipelineHelper::update, this,
                [app = m_app](ulong a0, ulong a1, ulong a2, ulong a3) { app->onStatistics(a0, a1, a2, a3); });
        // Read at the variant's own statistics tick, after the byte counts.
        auto meter = std::make_shared<LossMeter>();
        connect(variant, &PipelineHelper::update, this, [variant, meter, app = m_app]() {
            meter->add(readLossCounts(variant->pipeline()));
            const LossCounts counts = meter->latest();
            app->onLossStatistics(counts.lost, meter->perMinute(&LossCounts::lost), counts.recovered,
                                  meter->perMinute(&LossCounts::recovered), counts.unrecovered,
                                  meter->perMinute(&LossCounts::unrecovered));
        });
    }
    qDebug() << "Done with pump-priming onStatistics";
    return variant;
}

void PipelineManager::startPipeline()
{
    qDebug() << "PipelineManager:startPipeline() - starting...";
    if (!m_variant && m_retryTimer.isActive()) {
        qDebug() << "PipelineManager::startPipeline() - the next try is already due in" << m_retryTimer.remainingTime()
                 << "ms";
    } else if (!m_variant && m_gaveUp) {
        qDebug() << "PipelineManager::startPipeline() - given up until the next restart request";
    } else if (!m_variant) {
        qDebug() << "PipelineManager::startPipeline() - create pipeline...";
        // Reports about earlier pipelines carry an older number from now on.
        ++m_attempt;
        m_variant = createPipelineHelper();
        applySoundSettings();
        GstElement *pipeline = m_variant ? m_variant->pipeline() : nullptr;
        if (pipeline) {
            m_watchdog = std::make_unique<PictureWatchdog>(pipeline, m_timeoutMs);
            const quint64 attempt = m_attempt;
            connect(m_watchdog.get(), &PictureWatchdog::receiving, this,
                    [this]() { setState(State::WaitingForPicture, sourceText(m_currentIndex)); });
            connect(m_watchdog.get(), &PictureWatchdog::firstPicture, this, [this]() {
                // A picture ends the trouble: the next failure starts from the first pause.
                m_retryPauseMs = firstRetryPauseMs;
                startNewRound();
                setState(State::Playing, sourceText(m_currentIndex));
            });
            // Queued: the failover deletes the watchdog, which is still emitting.
            const int timeoutMs = m_watchdog->timeoutMs();
            connect(
                m_watchdog.get(), &PictureWatchdog::noPicture, this,
                [this, attempt, timeoutMs]() {
                    onFailover(attempt, Failure::NoPicture,
                               QStringLiteral("packets but no picture for %1 s").arg(timeoutMs / 1000.0));
                },
                Qt::QueuedConnection);
            setState(State::Connecting, sourceText(m_currentIndex));
        } else if (m_variant || m_currentIndex >= 0) {
            // Refused, or its pipeline could not be built: the walk goes on without it.
            delete m_variant;
            m_variant = nullptr;
            failOver(Failure::Unbuildable,
                     m_buildProblem.isEmpty() ? QStringLiteral("the source was refused or could not be built")
                                              : m_buildProblem);
        } else {
            setState(State::NoSource, QString());
        }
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
    // No bus message, no probe and no scene-graph sync may reach the pipeline once it goes.
    if (m_busWatch) {
        m_busWatch->detach();
        m_busWatch.reset();
    }
    m_watchdog.reset();
    if (m_videoElement)
        m_videoElement->releasePipeline(m_variant->pipeline());
    delete m_variant;
    m_variant = nullptr;
    qDebug() << "PipelineManager::stopPipeline(): done";
}

void PipelineManager::restartPipeline()
{
    if (!m_announced.isEmpty()) {
        m_launch = m_announced;
        m_announced.clear();
    }
    if (m_sinceRestart.isValid() && m_sinceRestart.elapsed() < restartMergeMs) {
        if (!m_restartTimer.isActive()) {
            const int wait = int(restartMergeMs - m_sinceRestart.elapsed());
            qDebug() << "PipelineManager::restartPipeline() - merged with the requests of the next" << wait << "ms";
            m_restartTimer.start(wait);
        }
        return;
    }
    restartNow();
}

void PipelineManager::restartNow()
{
    m_restartTimer.stop();
    m_sinceRestart.start();
    m_gaveUp = false;
    if (!m_launch.isEmpty()) {
        putLaunchFirst();
        m_launch.clear();
        m_currentIndex = 0;
        m_retryPauseMs = firstRetryPauseMs;
        startNewRound();
        qDebug() << "PipelineManager::restartPipeline() - switching to" << sourceText(m_currentIndex) << "of"
                 << m_settings.size() << "sources";
    }
    rebuild();
}

void PipelineManager::putLaunchFirst()
{
    QList<HostPortSettings> ordered;
    for (const HostPortSettings &source : qAsConst(m_launch)) {
        const int index = indexOf(m_settings, source);
        if (index >= 0 && indexOf(ordered, source) < 0)
            ordered.append(m_settings.at(index));
    }
    for (const HostPortSettings &entry : qAsConst(m_settings)) {
        if (indexOf(ordered, entry) < 0)
            ordered.append(entry);
    }
    m_settings = ordered;
}

void PipelineManager::rebuild()
{
    m_retryTimer.stop();
    qDebug() << "PipelineManager::restartPipeline() - stop pipeline...";
    stopPipeline();
    qDebug() << "PipelineManager::restartPipeline() - start pipeline...";
    startPipeline();
    handOver();
    qDebug() << "PipelineManager::restartPipeline() - finished.";
}

void PipelineManager::handOver()
{
    if (!m_qmlReady) {
        qDebug() << "QML is not ready, waiting on pipeline setup";
        return;
    }
    qDebug() << "QML is ready, attempting to setup pipeline inside QML";
    if (m_videoElement && m_variant)
        m_videoElement->setPipeline(m_variant->pipeline());
    else
        qDebug() << "Error: video element is NULL or helper is NULL" << m_videoElement.data() << m_variant;
}

void PipelineManager::nextPipeline()
{
    failOver(Failure::Silence, QStringLiteral("failover requested"));
}

void PipelineManager::reportFailure(quint64 attempt, Failure failure, const QString &reason)
{
    {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        m_reports.append({attempt, failure, reason});
    }
    emit failover();
}

void PipelineManager::takeFailureReports()
{
    QList<FailureReport> reports;
    {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        reports.swap(m_reports);
    }
    for (const FailureReport &report : qAsConst(reports))
        onFailover(report.attempt, report.failure, report.reason);
}

void PipelineManager::onFailover(quint64 attempt, Failure failure, const QString &reason)
{
    if (attempt != m_attempt || !m_variant) {
        qDebug() << "Ignoring a failure of an earlier pipeline:" << failure << reason;
        return;
    }
    failOver(failure, reason);
}

void PipelineManager::startNewRound()
{
    m_roundFailures = 0;
    m_roundWaited = false;
}

void PipelineManager::failOver(Failure failure, const QString &reason)
{
    int maximum = 0;
    if (m_app)
        maximum = m_app->maximumFailureCount();
    else
        qDebug() << "m_app is not yet set, cannot retrieve max count";
    qDebug() << "nextPipeline() :: Max failures / failureCount: " << maximum << " / " << m_failureCount;
    const QString failed = sourceText(m_currentIndex);
    const bool error = failure == Failure::Error || failure == Failure::Unbuildable;
    if (maximum != 0 && m_failureCount >= maximum) {
        qDebug() << "Got limit of failures, notifying user";
        m_gaveUp = true;
        setState(error ? State::Error : State::NoSignal, failed,
                 QStringLiteral("%1; gave up after %2 failures").arg(reason).arg(m_failureCount));
        emit onFailed();
        return;
    }

    // Errors come at once: once every source has failed so, wait before the next round,
    // longer each time, instead of rebuilding in a tight loop. A round in which a source
    // was given its time-out has waited already.
    m_roundWaited = m_roundWaited || !error;
    int pauseMs = 0;
    if (++m_roundFailures >= std::max(1, int(m_settings.size()))) {
        if (!m_roundWaited) {
            pauseMs = m_retryPauseMs;
            m_retryPauseMs = std::min(2 * m_retryPauseMs, maximumRetryPauseMs);
        }
        startNewRound();
    }
    if (m_currentIndex >= 0) {
        ++m_currentIndex;
        if (m_currentIndex >= m_settings.size())
            m_currentIndex = 0;
    }
    ++m_failureCount;
    qWarning() << "Source" << failed << "failed (" << failure << "):" << reason;
    stopPipeline();
    setState(error ? State::Error : State::NoSignal, failed, reason, pauseMs);
    if (pauseMs > 0)
        qWarning() << "Every source failed; trying again in" << pauseMs << "ms";
    m_retryTimer.start(pauseMs);
}

void PipelineManager::setState(State state, const QString &source, const QString &reason, int retryMs)
{
    m_state = state;
    qDebug() << "PipelineManager state:" << state << source << reason << retryMs;
    emit stateChanged(state, source, reason, retryMs);
}

void PipelineManager::followSourceKind(State state)
{
    const QString source = sourceText(m_currentIndex);
    const bool web = isWebSource(m_currentIndex);
    if (state == State::Connecting) {
        if (!web) {
            m_multicastWatch.reset();
            m_lastMulticast = source;
            return;
        }
        const auto first = std::find_if(m_settings.cbegin(), m_settings.cend(), [](const HostPortSettings &entry) {
            return isMulticastProtocol(entry.protocol);
        });
        if (m_multicastWatch || first == m_settings.cend())
            return;
        const HostPortSettings watched = *first;
        // Where the source's own receiver would join: only the FEC pipeline names an interface.
        const QString iface = watched.protocol == QLatin1String("fec")
            ? qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE")
            : QString();
        // Only the source's own datagrams count as its return: a neighbour's on the group do not.
        const DatagramShape shape = watched.protocol == QLatin1String("fec")
            ? DatagramShape::rtp({int(kVp8PayloadType), int(kUlpFecPayloadType)})
            : DatagramShape::transportStream(transportStreamPayloadType);
        m_multicastWatch = std::make_unique<MulticastWatch>(MulticastEndpoint::fromHost(watched.host, watched.port),
                                                            iface, shape, m_returnSteadyMs);
        // Queued: the switch deletes the watch, which is still emitting.
        connect(
            m_multicastWatch.get(), &MulticastWatch::steady, this, [this, watched]() { returnToMulticast(watched); },
            Qt::QueuedConnection);
    } else if (state == State::Playing) {
        QString from;
        if (web && !m_servingWeb)
            from = m_lastMulticast;
        else if (!web && m_servingWeb)
            from = m_servingSource;
        if (!from.isEmpty()) {
            qInfo() << "Switched from" << from << "to" << source;
            if (m_jsonLogger)
                m_jsonLogger->writeSourceSwitch(m_webinarId, from, source, web);
            emit sourceKindSwitched(from, source, web);
        }
        m_servingSource = source;
        m_servingWeb = web;
        if (!web) {
            m_returning = false;
            m_returnSteadyMs = returnSteadyMs;
        }
    } else if (state != State::WaitingForPicture) {
        m_multicastWatch.reset();
        // Packets that come but do not play must not pull the viewer off the web stream again and again.
        if (m_returning) {
            m_returning = false;
            m_returnSteadyMs = std::min(2 * m_returnSteadyMs, maximumReturnSteadyMs);
            qWarning() << "The multicast source did not play after the switch back; the next one waits for"
                       << m_returnSteadyMs << "ms of steady packets";
        }
    }
}

void PipelineManager::returnToMulticast(const HostPortSettings &source)
{
    m_multicastWatch.reset();
    const int index = indexOf(m_settings, source);
    if (index < 0 || !isWebSource(m_currentIndex))
        return;
    qInfo() << "Multicast source" << sourceText(index) << "is back: leaving the web stream"
            << sourceText(m_currentIndex);
    m_returning = true;
    m_currentIndex = index;
    m_retryPauseMs = firstRetryPauseMs;
    startNewRound();
    rebuild();
}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol)
{
    qDebug() << "PipelineManager::addHostPortSettings " << host << " : " << port << " " << timeoutSeconds;
    const HostPortSettings source {host, port, timeoutSeconds, protocol};
    const int index = indexOf(m_settings, source);
    if (index < 0)
        m_settings.append(source);
    else
        m_settings[index].timeoutSeconds = timeoutSeconds;
    m_announced.append(source);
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
    if (m_app && !m_hostTold) {
        m_hostTold = true;
        connect(this, &PipelineManager::onFailed, this, [app = m_app]() { app->onPipelineFailed(); });
        // The limit was reached before anything could be shown: tell the window once it
        // has taken its settings (its own reaction to this scene comes after this one).
        if (m_gaveUp)
            QMetaObject::invokeMethod(this, &PipelineManager::onFailed, Qt::QueuedConnection);
    }

    if (m_variant) {
        qDebug() << "Set pipeline in VideoElement";
        m_videoElement->setPipeline(m_variant->pipeline());
        return;
    }
    if (m_retryTimer.isActive() || m_gaveUp) {
        qDebug() << "Pipeline is not ready, the walk over the sources goes on";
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
    setMuted(true);
}

void PipelineManager::unmute()
{
    setMuted(false);
}

void PipelineManager::setMuted(bool muted)
{
    // Kept for the pipelines still to come: a failover must not unmute the viewer.
    m_muted = muted;
    if (!m_variant)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    m_variant->setMute(muted);
}

void PipelineManager::applySoundSettings()
{
    if (!m_variant)
        return;
    m_variant->setMute(m_muted);
    if (m_volume >= 0)
        m_variant->setVolume(m_volume);
    qDebug() << "Sound of the new pipeline: muted" << m_muted << "volume" << m_volume;
}

void PipelineManager::setVolume(float level, QString msg)
{
    // The message handler calls this from inside itself, where anything logged bypasses
    // the text log, and on whatever thread logged the line: do the work later, here.
    QMetaObject::invokeMethod(
        this,
        [this, level, msg]() {
            m_volume = level / 100;
            if (!m_variant)
                return;
            qDebug() << "Setting volume inside PipelineManager " << level << "(" << msg << ")";
            m_variant->setVolume(level / 100);
        },
        Qt::QueuedConnection);
}

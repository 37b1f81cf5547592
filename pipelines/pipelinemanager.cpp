/*
 * Keeps one pipeline running for the current source and, when it fails, tears it down and tries
 * the source the failover policy names, after the pause it chose. startPipeline() builds,
 * stopPipeline() takes apart in a fixed order, and rebuild() does one after the other. failOver()
 * leads back to rebuild() through m_retryTimer. Failures found on other threads pass through the
 * inbox and carry the number of the pipeline they concern, so onFailover() can drop late ones.
 * State changes go out through setState(), which informs the return to multicast before the
 * listeners.
 */
#include "pipelines/pipelinemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include "pipelines/gstenvironment.h"
#include "pipelines/debugcategory.h"
#include "pipelines/buswatch.h"
#include "pipelines/failureinbox.h"
#include "pipelines/failuretext.h"
#include "pipelines/picturewatchdog.h"
#include "pipelines/pipelinehelper.h"
#include "pipelines/pipelinehost.h"
#include "pipelines/statisticsrelay.h"

PipelineManager::PipelineManager(PipelineHost *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings)
    : m_factory(jsonLogger)
    , m_sources(settings)
    , m_app(app)
    , m_inbox(std::make_unique<FailureInbox>())
{
    connect(&m_return, &MulticastReturn::sourceKindSwitched, this, &PipelineManager::sourceKindSwitched);
    connect(&m_return, &MulticastReturn::multicastSteady, this, &PipelineManager::returnToMulticast);
    // The bus callback reports from the GLib thread; the walk happens here.
    connect(m_inbox.get(), &FailureInbox::waiting, this, &PipelineManager::failover, Qt::DirectConnection);
    connect(m_inbox.get(), &FailureInbox::noSound, this, &PipelineManager::noSound, Qt::DirectConnection);
    connect(m_inbox.get(), &FailureInbox::reported, this, &PipelineManager::onFailover);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PipelineManager::rebuild);
    connect(&m_restarts, &RestartMerger::due, this, &PipelineManager::restartNow);
    connect(&m_window, &WindowHandOver::retry, this, &PipelineManager::qmlObjectCreated);
    // Resumes the build that startPipeline() put off while the name was looked up. The rebuild()
    // that started the lookup had no pipeline to hand over, so the hand-over is repeated here.
    connect(&m_resolver, &SourceResolver::resolved, this, [this]() {
        startPipeline();
        handOver();
    });
    // A name that cannot be used goes through failOver() like a failed build, so it is counted and
    // the walk goes on. It is not marked permanent.
    connect(&m_resolver, &SourceResolver::notMulticast, this, [this](const QString &name) {
        failOver(Failure::Unbuildable, QStringLiteral("not a multicast group"),
                 FailureText::refused(shownSource(), QStringLiteral("the name %1 is no multicast group").arg(name)));
    });
    connect(&m_resolver, &SourceResolver::notFound, this, [this](const QString &name, const QString &why) {
        failOver(Failure::Error, why, FailureText::nameNotFound(shownSource(), name));
    });
    // Must come before gst_init(), which reads GStreamer's environment variables, the plugin paths
    // among them. The variable switches the step off by merely being set, even to an empty value.
    if (!qEnvironmentVariableIsSet("GST_TAMSO_NO_SETUP_ENV_VARS"))
        setupGstEnvironment(QDir(QCoreApplication::applicationDirPath()));
    gst_init(nullptr, nullptr);
    tamsoDebugCategory();
}

PipelineManager::~PipelineManager()
{
    qDebug() << "Destroying the pipeline within the destructor";
    // Goes through stopPipeline() so the parts that borrow the pipeline let go in the same order
    // as on a failover, whatever the order in which the members are declared.
    stopPipeline();
}

bool PipelineManager::hasSettingsAt(int index)
{
    qDebug() << "Checking for ulp fec parameters at: " << index << ", size " << m_sources.size();
    bool result = false;
    // An index without an entry gives null and so false. Port 0 still counts as an address; a
    // negative port or an empty host does not.
    if (const HostPortSettings *entry = m_sources.at(index)) {
        qDebug() << "Got values: " << entry->host << " : " << entry->port;
        result = !entry->host.isEmpty() && entry->port >= 0;
    }
    qDebug() << "Has ulp fec at:" << result;
    return result;
}

VariantFactory::Built PipelineManager::createPipelineHelper()
{
    // An entry without a usable address is passed on as null, so the factory is not asked to build
    // from a half-filled one.
    const bool usable = hasSettingsAt(m_sources.currentIndex());
    const HostPortSettings *source = m_resolver.take(usable ? m_sources.current() : nullptr);
    VariantFactory::Built built = m_factory.create(source, m_useTestPattern, m_webinarId);
    PipelineHelper *variant = built.variant.get();
    // Nothing of the previous bus watch has been touched yet; the refusal in `built` is what
    // startPipeline() reports.
    if (!variant)
        return built;

    qDebug() << "PipelineManager::createPipelineHelper(): Setting bus listener...";
    if (m_busWatch)
        m_busWatch->detach();
    m_busWatch = BusWatch::install(variant->pipeline(), this);

    qDebug() << "Wiring update and onStatistics together";
    if (m_app)
        StatisticsRelay::connect(variant, m_app);
    connect(variant, &PipelineHelper::captionsChanged, this, &PipelineManager::captionsChanged);
    qDebug() << "Done with pump-priming onStatistics";
    return built;
}

// Does nothing while a variant exists, so it may be called repeatedly. Without one it builds only
// when no pause is running, the policy has not given up and the source's name is resolved. In the
// other cases a timer, a restart request or the resolver brings control back here.
void PipelineManager::startPipeline()
{
    qDebug() << "PipelineManager:startPipeline() - starting...";
    // Keeps callers such as qmlObjectCreated() from cutting a pause short. rebuild() stops the
    // timer first and therefore gets past this check.
    if (!m_variant && m_retryTimer.isActive()) {
        qDebug() << "PipelineManager::startPipeline() - the next try is already due in" << m_retryTimer.remainingTime()
                 << "ms";
    } else if (!m_variant && m_policy.gaveUp()) {
        qDebug() << "PipelineManager::startPipeline() - given up until the next restart request";
    } else if (!m_variant && !m_resolver.pending().isEmpty()) {
        qDebug() << "PipelineManager::startPipeline() - the name" << m_resolver.pending() << "is being looked up";
    } else if (!m_variant && !m_resolver.ready(hasSettingsAt(currentIndex()) ? m_sources.current() : nullptr)) {
        setState(State::Connecting, m_sources.currentText(), m_trouble);
    } else if (!m_variant) {
        qDebug() << "PipelineManager::startPipeline() - create pipeline...";
        // Reports about earlier pipelines carry an older number from now on.
        ++m_attempt;
        // The attempt number is raised before this call because the bus watch installed in it may
        // report at once, and currentAttempt() must already name the new pipeline by then.
        VariantFactory::Built built = createPipelineHelper();
        m_variant = std::move(built.variant);
        // Mute and volume outlive the pipelines in m_sound, so each new variant is given them. The
        // pointer is null when the build failed.
        m_sound.applyTo(m_variant.get());
        if (m_variant) {
            m_watchdog = std::make_unique<PictureWatchdog>(m_variant->pipeline(), built.timeoutMs);
            // Kept apart from the watchdog because failOver() quotes it in its texts even when the
            // watchdog is gone, as when nextPipeline() is called during a pause.
            m_timeoutMs = m_watchdog->timeoutMs();
            // Captured by value below: the report is queued, and by the time it arrives m_attempt
            // may already belong to a newer pipeline.
            const quint64 attempt = m_attempt;
            connect(m_watchdog.get(), &PictureWatchdog::receiving, this,
                    [this]() { setState(State::WaitingForPicture, m_sources.currentText()); });
            connect(m_watchdog.get(), &PictureWatchdog::waitingForKeyFrame, this, [this]() {
                setState(State::WaitingForPicture, m_sources.currentText(),
                         FailureText::waitingForKeyFrame(shownSource()));
            });
            connect(m_watchdog.get(), &PictureWatchdog::firstPicture, this, [this]() {
                // A picture ends the trouble: the next failure starts from the first pause.
                m_policy.reset();
                m_trouble.clear();
                setState(State::Playing, m_sources.currentText());
            });
            // Queued: the failover deletes the watchdog, which is still emitting.
            const int timeoutMs = m_watchdog->timeoutMs();
            connect(
                m_watchdog.get(), &PictureWatchdog::noPicture, this,
                [this, attempt, timeoutMs]() {
                    // The division by 1000.0 keeps fractions: 2500 ms is logged as 2.5 s.
                    onFailover(attempt, Failure::NoPicture,
                               QStringLiteral("packets but no picture for %1 s").arg(timeoutMs / 1000.0));
                },
                Qt::QueuedConnection);
            setState(State::Connecting, m_sources.currentText(), m_trouble);
        } else if (const HostPortSettings *source = m_sources.current(); source && !hasSettingsAt(currentIndex())) {
            // The link's entry has no address to build from: it never will.
            const bool schemeRefused = source->kind() == HostPortSettings::Kind::Refused;
            // Positions are given counting from one, so index 0 of three entries becomes 1 of 3.
            // The final argument marks the failure as permanent for the policy.
            failOver(Failure::Unbuildable, built.refusal,
                     FailureText::unusable(currentIndex() + 1, m_sources.size(), source->protocol, schemeRefused),
                     true);
        } else if (m_sources.currentIndex() >= 0 || m_useTestPattern) {
            // Refused, or its pipeline could not be built: the walk goes on without it.
            failOver(Failure::Unbuildable, built.refusal, FailureText::refused(shownSource(), built.refusal),
                     built.permanent);
        } else {
            // Neither a source nor the test pattern was asked for. This is no failure: nothing is
            // counted and no retry is started.
            setState(State::NoSource, QString());
        }
    }
    qDebug() << "PipelineManager::startPipeline() - finished.";
}

void PipelineManager::stopPipeline()
{
    // Comes before the early return because a lookup can be under way without any variant. Left
    // running, its answer would start a pipeline after the stop.
    m_resolver.cancel();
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
    // Needs the pipeline alive, so it has to precede the reset of the variant that owns it.
    m_window.release(m_variant->pipeline());
    m_variant.reset();
    qDebug() << "PipelineManager::stopPipeline(): done";
}

void PipelineManager::restartPipeline()
{
    // Sources are taken at the request itself, while the rebuild waits for m_restarts. They must
    // therefore be announced before this call to count for it.
    m_sources.takeAnnouncements();
    m_restarts.request();
}

void PipelineManager::restartNow()
{
    // startPipeline() refuses to build while the policy has given up, so this has to happen before
    // rebuild().
    m_policy.resume();
    m_trouble.clear();
    // Only a launch that puts its source first resets the policy; a plain restart request just
    // resumes it.
    if (m_sources.putLaunchFirst()) {
        m_policy.reset();
        qInfo() << "PipelineManager::restartPipeline() - switching to" << m_sources.currentText() << "of"
                 << m_sources.size() << "sources";
    }
    rebuild();
}

void PipelineManager::rebuild()
{
    // An active timer would make startPipeline() take this for a pause and build nothing. It also
    // prevents a second rebuild when a request arrives during a pause.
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
    // Null when the build was refused, or while a name is still being looked up.
    m_window.show(m_variant ? m_variant->pipeline() : nullptr);
}

void PipelineManager::nextPipeline()
{
    // Treated as silence, so the state becomes NoSignal rather than Error and the text quotes the
    // last picture time-out.
    failOver(Failure::Silence, QStringLiteral("failover requested"));
}

void PipelineManager::reportFailure(quint64 attempt, Failure failure, const QString &reason, bool noRoute,
                                    const ErrorCause &cause)
{
    // Only the inbox is touched here, no other member, since the caller may be on any thread. The
    // handling follows in onFailover().
    m_inbox->put(attempt, failure, reason, noRoute, cause);
}

void PipelineManager::reportNoSound()
{
    m_inbox->putNoSound();
}

void PipelineManager::onFailover(quint64 attempt, Failure failure, const QString &reason, bool noRoute,
                                 const ErrorCause &cause)
{
    // Both tests are needed. If pipeline 4 reports twice, the first report tears it down; the
    // second still matches m_attempt, which rises only with the next build, and is caught by the
    // missing variant. Once pipeline 5 exists, the number catches it.
    if (attempt != m_attempt || !m_variant) {
        qDebug() << "Ignoring a failure of an earlier pipeline:" << failure << reason;
        return;
    }
    const HostPortSettings *source = m_sources.current();
    // Takes what follows the last @: "a@b" gives "b", and a host without @ is used whole.
    const QString group = source ? source->host.section(QLatin1Char('@'), -1) : QString();
    failOver(failure, reason, noRoute ? FailureText::noRoute(group) : cause.sentence(shownSource()));
}

QString PipelineManager::shownSource() const
{
    const QString text = m_sources.currentText();
    if (m_sources.isWeb(m_sources.currentIndex()))
        return text;
    return text.mid(text.indexOf(QLatin1String("://")) + 3);
}

void PipelineManager::failOver(Failure failure, const QString &reason, QString shown, bool permanent)
{
    // Without a host the maximum stays 0, which means no limit.
    int maximum = 0;
    if (m_app)
        maximum = m_app->maximumFailureCount();
    else
        qDebug() << "m_app is not yet set, cannot retrieve max count";
    const int failures = m_policy.failureCount();
    qDebug() << "nextPipeline() :: Max failures / failureCount: " << maximum << " / " << failures;
    // Taken now, like the shown text below, because setCurrentIndex() changes what currentText()
    // and shownSource() return.
    const QString failed = m_sources.currentText();
    const bool error = failure == Failure::Error || failure == Failure::Unbuildable;
    const State state = error ? State::Error : State::NoSignal;
    if (shown.isEmpty() && failure == Failure::Silence)
        shown = FailureText::silence(shownSource(), m_timeoutMs);
    else if (shown.isEmpty() && failure == Failure::NoPicture)
        shown = FailureText::noPicture(shownSource(), m_timeoutMs);
    else if (shown.isEmpty())
        shown = FailureText::streamError(shownSource());
    const FailoverPolicy::Decision next = m_policy.onFailure(error, m_sources.currentIndex(), m_sources.size(), maximum,
                                                             permanent);
    // On giving up, the current index stays and no retry is started. restartNow() lifts this state
    // through the policy's resume().
    if (next.gaveUp) {
        qDebug() << "Got limit of failures, notifying user";
        qWarning() << "Source" << failed << "failed (" << failure << "):" << reason << "- gave up after" << failures
                   << "failures";
        setState(state, failed, shown);
        emit onFailed();
        return;
    }
    m_trouble = shown;
    m_sources.setCurrentIndex(next.nextIndex);
    qWarning() << "Source" << failed << "failed (" << failure << "):" << reason;
    // Precedes setState() so that listeners to stateChanged find no current variant any more.
    // ReceptionSampler recognises the end of a pipeline by that.
    stopPipeline();
    setState(state, failed, shown, next.pauseMs);
    if (next.pauseMs > 0)
        qWarning() << "Every source failed; trying again in" << next.pauseMs << "ms";
    // Used for a pause of 0 as well: the rebuild then runs from the event loop. Calling it
    // directly would recurse, since startPipeline() itself calls failOver() when a build is
    // refused.
    m_retryTimer.start(next.pauseMs);
}

// WaitingForPicture is the one state m_return is not told of; NoSignal, Error and NoSource all
// count as stopped.
void PipelineManager::setState(State state, const QString &source, const QString &reason, int retryMs)
{
    m_state = state;
    qDebug() << "PipelineManager state:" << state << source << reason << retryMs;
    // Before anyone else hears of it: the way back and the switch follow the state.
    if (state == State::Connecting)
        m_return.connecting(m_sources);
    else if (state == State::Playing)
        m_return.playing(m_sources);
    else if (state != State::WaitingForPicture)
        m_return.stopped();
    emit stateChanged(state, source, reason, retryMs);
}

void PipelineManager::returnToMulticast(const HostPortSettings &source)
{
    const int index = m_sources.indexOf(source);
    // The report may be out of date: the source can have left the list, or the viewer may no
    // longer be on a web stream. Either way the current playback is left alone.
    if (index < 0 || !m_sources.isWeb(m_sources.currentIndex()))
        return;
    qInfo() << "Multicast source" << m_sources.text(index) << "is back: leaving the web stream"
            << m_sources.currentText();
    m_return.returning();
    m_sources.setCurrentIndex(index);
    // The multicast source starts with a fresh failure history, not with what built up before the
    // web stream played.
    m_policy.reset();
    rebuild();
}

void PipelineManager::addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol)
{
    qDebug() << "PipelineManager::addHostPortSettings " << host << " : " << port << " " << timeoutSeconds;
    // Only notes the source. It enters the list when restartPipeline() takes the announcements.
    m_sources.announce({host, port, timeoutSeconds, protocol});
}

void PipelineManager::webinarID(QString wid)
{
    // Read by createPipelineHelper(), so a running pipeline keeps the old value until the next
    // build.
    m_webinarId = wid;
}

void PipelineManager::setTestPattern(QString pattern)
{
    // The call alone switches the test pattern on, whatever the text says, and it takes effect
    // with the next build.
    Q_UNUSED(pattern)
    m_useTestPattern = true;
}

void PipelineManager::qmlObjectCreated(QObject *obj, QUrl objUrl)
{
    if (!m_window.attach(obj, objUrl))
        return;

    qDebug() << "Call startPipeline()";
    startPipeline();
    qDebug() << "Call startPipeline() - finished.";

    // The retries come back here; one connection is enough.
    if (m_app && !m_hostTold) {
        m_hostTold = true;
        connect(this, &PipelineManager::onFailed, this, [app = m_app]() { app->onPipelineFailed(); });
        // The limit was reached before anything could be shown: tell the window once it
        // has taken its settings (its own reaction to this scene comes after this one).
        if (m_policy.gaveUp())
            QMetaObject::invokeMethod(this, &PipelineManager::onFailed, Qt::QueuedConnection);
    }

    m_window.offer(m_variant ? m_variant->pipeline() : nullptr, m_retryTimer.isActive() || m_policy.gaveUp());
}

void PipelineManager::mute()
{
    // Works without a pipeline too: the pointer is then null, and startPipeline() applies the
    // stored setting to the next variant.
    m_sound.setMuted(true, m_variant.get());
}

void PipelineManager::unmute()
{
    m_sound.setMuted(false, m_variant.get());
}

void PipelineManager::setVolume(float level, QString msg)
{
    // The message handler calls this from inside itself, where anything logged bypasses
    // the text log, and on whatever thread logged the line: do the work later, here.
    QMetaObject::invokeMethod(
        this,
        [this, level, msg]() {
            if (m_variant)
                qDebug() << "Setting volume inside PipelineManager " << level << "(" << msg << ")";
            // The level is a percentage: 50 becomes 0.5. The variant is looked up when this runs,
            // not when the volume was requested, so a rebuild in between does no harm.
            m_sound.setVolume(level / 100, m_variant.get());
        },
        Qt::QueuedConnection);
}

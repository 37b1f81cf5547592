#pragma once

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

#include "core/hostportsettings.h"
#include "pipelines/errorcause.h"
#include "pipelines/failoverpolicy.h"
#include "pipelines/multicastreturn.h"
#include "pipelines/restartmerger.h"
#include "pipelines/soundsettings.h"
#include "pipelines/sourcelist.h"
#include "pipelines/sourceresolver.h"
#include "pipelines/variantfactory.h"
#include "pipelines/windowhandover.h"

class BusWatch;
class FailureInbox;
class JsonLogger;
class PictureWatchdog;
class PipelineHelper;
class PipelineHost;

// Owns the current pipeline variant and carries out what its parts decide: the source list,
// the failover policy, the variant factory and the return to multicast.
class PipelineManager : public QObject
{
    Q_OBJECT

public:
    // What the viewer is doing, for whoever shows it.
    enum class State {
        Connecting, // a pipeline for the source is built and starting
        WaitingForPicture, // packets arrive, no picture yet
        Playing,
        NoSignal, // the source went silent or showed nothing: trying the next
        Error, // the source failed (reason given); the next try may wait
        NoSource, // nothing to play
    };
    Q_ENUM(State)

    // Why a source failed.
    enum class Failure {
        Silence, // no packet within the time-out
        NoPicture, // packets but no picture within the time-out
        Error, // an ERROR on the pipeline's bus
        Unbuildable, // the source was refused or its pipeline could not be built
    };
    Q_ENUM(Failure)

    PipelineManager(PipelineHost *app, JsonLogger *jsonLogger, QList<HostPortSettings> settings);
    ~PipelineManager() override;

    void startPipeline();
    void stopPipeline();
    // The variant for the current source with its bus watch and statistics, or why there is none.
    VariantFactory::Built createPipelineHelper();
    void setTestPattern(QString pattern);
    bool hasSettingsAt(int index);

    // GUI thread only.
    PipelineHelper *currentVariant() const { return m_variant.get(); }
    const PictureWatchdog *pictureWatchdog() const { return m_watchdog.get(); }
    const QList<HostPortSettings> &sources() const { return m_sources.all(); }
    int currentIndex() const { return m_sources.currentIndex(); }
    State state() const { return m_state; }
    // The failure limit was reached: nothing is tried until the next restart request.
    bool gaveUp() const { return m_policy.gaveUp(); }
    // Any thread: counts the pipelines built, so a late report about an earlier one is
    // recognised. The bus callback reads it while the watch it runs for is attached.
    quint64 currentAttempt() const { return m_attempt.load(); }
    // Any thread: a source failure of pipeline `attempt`, handled on the GUI thread.
    // `noRoute`: an error because the group cannot be joined on this computer; `cause`: what
    // the error says of its cause, for the status line.
    void reportFailure(quint64 attempt, Failure failure, const QString &reason, bool noRoute = false,
                       const ErrorCause &cause = ErrorCause());
    // Any thread: the audio output could not be opened; the picture plays on. Told once a run.
    void reportNoSound();

    bool m_useTestPattern = false;

signals:
    // Failure reports are waiting (emitted by reportFailure on the reporting thread).
    void failover();
    void onFailed();
    // `source` is the source's URL form ("fec://239.255.0.1:5004"), empty when none;
    // `retryMs` is the pause before the next try, -1 when there is none.
    void stateChanged(PipelineManager::State state, QString source, QString reason, int retryMs);
    // The viewer moved between a multicast source and a web stream (`toWeb`: the fall-back),
    // before the new source's Playing goes out.
    void sourceKindSwitched(QString fromSource, QString toSource, bool toWeb);
    // No audio output could be opened (emitted on the reporting thread, once a run).
    void noSound();
    // The current pipeline's captions (PipelineHelper::captionsChanged).
    void captionsChanged(bool carried, QString text);

public slots:
    // A rebuild request (a launch URL, the test pattern). Requests in a burst are
    // merged; sources announced since the last request make the first of them current.
    void restartPipeline();
    // Counts a failure of the current source and moves on.
    void nextPipeline();
    void addHostPortSettings(QString host, int port, double timeoutSeconds, QString protocol);
    void webinarID(QString wid);
    void qmlObjectCreated(QObject *obj, QUrl objUrl);
    void mute();
    void unmute();
    void setVolume(float level, QString msg);

private:
    void onFailover(quint64 attempt, Failure failure, const QString &reason, bool noRoute = false,
                    const ErrorCause &cause = ErrorCause());
    // `reason` goes to the log; `shown`, the status line's sentence, is made from the failure
    // when empty. `permanent`: the source can never play.
    void failOver(Failure failure, const QString &reason, QString shown = QString(), bool permanent = false);
    // The current source as the status line names it: a group without its scheme.
    QString shownSource() const;
    void restartNow();
    void rebuild();
    void handOver();
    void setState(State state, const QString &source, const QString &reason = QString(), int retryMs = -1);
    void returnToMulticast(const HostPortSettings &source);

    // Deleted only in stopPipeline(), after what borrows its pipeline.
    std::unique_ptr<PipelineHelper> m_variant;
    VariantFactory m_factory;
    SourceList m_sources;
    QString m_webinarId;
    PipelineHost *m_app = nullptr;
    // The window is told of the failure limit once its scene exists.
    bool m_hostTold = false;
    // The window's video element, once its scene exists.
    WindowHandOver m_window;
    // The current variant's bus watch; detached before the variant is deleted.
    std::shared_ptr<BusWatch> m_busWatch;
    // The current pipeline's picture watch; goes before the variant does.
    std::unique_ptr<PictureWatchdog> m_watchdog;

    std::atomic<quint64> m_attempt {0};
    // Reports from other threads, handed out on this one.
    std::unique_ptr<FailureInbox> m_inbox;
    // The next try after a failure, after the pause the policy chose.
    QTimer m_retryTimer;
    FailoverPolicy m_policy;
    // Rebuild requests in a burst are carried out together.
    RestartMerger m_restarts;
    State m_state = State::NoSource;
    // The current source's name, resolved before it is built.
    SourceResolver m_resolver;
    // The current pipeline's picture time-out.
    int m_timeoutMs = 0;
    // What the last failure said, until a picture or a new launch: a retry is no first connection.
    QString m_trouble;
    SoundSettings m_sound;

    // Watches the multicast source while a web stream plays; told of every state.
    MulticastReturn m_return;
};

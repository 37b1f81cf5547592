#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>

#include <gst/gst.h>

#include "core/gstref.h"
#include "pipelines/captionwatch.h"
#include "pipelines/streamchoice.h"

// One pipeline variant for one source; the manager owns exactly one at a time. The base
// holds what every variant has: the pipeline, the last mute request and the statistics
// timer; a variant adds its description and its statistics.
class PipelineHelper : public QObject
{
    Q_OBJECT

public:
    // Releases a pipeline the variant still holds. A variant whose own members are used by
    // the pipeline's threads (counters, callback data) releases it in its own destructor.
    ~PipelineHelper() override;

    // Builds the pipeline, once; false when it could not be built (the reason is logged).
    bool build();
    // Borrowed: the variant keeps its reference. Null before build() and when it failed.
    GstElement *pipeline() const { return m_pipeline.get(); }
    // Stops the pipeline and drops the variant's reference; pipeline() finds none afterwards.
    void releasePipeline();

    // Adds the size of every buffer that leaves `element`'s "src" pad to `counter`, from
    // the streaming thread. The counter must outlive the pipeline's running. Returns the
    // probe's id, 0 when the element has no such pad.
    static gulong addByteCounter(GstElement *element, std::atomic<quint64> *counter);
    // An invented byte total for simulated statistics: 0 to 32,767,000 in steps of 1000.
    static ulong simulatedCount();

    // GUI thread: what the source delivered since the pipeline was built, for the
    // reception records. Packets only where the variant counts them itself.
    virtual quint64 bytesReceived() const { return 0; }
    virtual quint64 packetsReceived() const { return 0; }
    bool muted() const { return m_muted; }
    // GUI thread: the programme and sound language playing, as far as the stream has said.
    virtual PlayingStreams playingStreams() const { return {}; }

signals:
    // Running byte totals (low 32 bits): audio0, audio1, video0, video1.
    void update(ulong audio0, ulong audio1, ulong video0, ulong video1);
    // The captions the stream carries, each time their text changes; (false, "") when the
    // pipeline that carried them goes. Never while a stream carries none.
    void captionsChanged(bool carried, QString text);

public slots:
    void mute() { setMute(true); }
    void unmute() { setMute(false); }
    virtual void setMute(bool onOff);
    virtual void setVolume(float level);
    // The level a new pipeline starts at, before anyone asked: quiet when there is no volume
    // element (an override's description), as nothing was requested.
    void setStartVolume(float level);

protected:
    PipelineHelper();

    // The variant's new pipeline as an ordinary reference for build() to own, or null.
    virtual GstElement *createPipeline() = 0;
    // The pipeline is about to go and still exists.
    virtual void aboutToRelease() { }

    // The part of the mute and volume requests that every variant shares: find the
    // element named "volume" in the pipeline and set it.
    static void applyMute(GstElement *pipeline, bool onOff);
    static void applyVolume(GstElement *pipeline, float level);
    // Logs once when decoded sound first leaves the "volume" element, so a log shows
    // that audio really plays.
    static void reportFirstAudioBuffer(GstElement *pipeline);

    // Before the pipeline, so it goes after it: the streaming threads read it.
    CaptionWatch m_captions;
    bool m_captionsCarried = false;
    GstPipelineRef m_pipeline;
    bool m_muted = false;
    // Each variant connects it to its own statistics and starts it.
    QTimer m_statsTimer;
};

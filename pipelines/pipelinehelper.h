#pragma once

#include <QObject>

#include <gst/gst.h>

#include "pipelines/gstref.h"

// One pipeline variant for one source; the manager owns exactly one at a time.
class PipelineHelper : public QObject
{
    Q_OBJECT

public:
    ~PipelineHelper() override = default;

    virtual bool isReady() = 0;
    // Borrowed: the variant keeps its reference. Null when building failed.
    virtual GstElement *pipeline() = 0;
    virtual void start() = 0;
    virtual void destroyPipeline() = 0;

signals:
    // Running byte totals (low 32 bits): audio0, audio1, video0, video1.
    void update(ulong audio0, ulong audio1, ulong video0, ulong video1);

public slots:
    void mute() { setMute(true); }
    void unmute() { setMute(false); }
    virtual void setMute(bool onOff) = 0;
    virtual void setVolume(float level) = 0;

protected:
    PipelineHelper();

    // The part of the mute and volume requests that every variant shares: find the
    // element named "volume" in the pipeline and set it.
    static void applyMute(GstElement *pipeline, bool onOff);
    static void applyVolume(GstElement *pipeline, float level);
    // Logs once when decoded sound first leaves the "volume" element, so a log shows
    // that audio really plays.
    static void reportFirstAudioBuffer(GstElement *pipeline);
    // Stops the pipeline and drops the variant's reference; the holder is left empty.
    static void releasePipeline(GstPipelineRef &pipeline);
    static void releasePipeline(GstElement *&pipeline);
};

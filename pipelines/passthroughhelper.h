#pragma once

#include <QString>

#include <atomic>

#include "pipelines/lateframeguard.h"
#include "pipelines/pipelinehelper.h"
#include "pipelines/receivetuning.h"
#include "pipelines/streamselection.h"
#include "pipelines/transportgraph.h"

// An MPEG transport stream, in RTP or bare, from one multicast group and port; H.264 and AAC
// by the description, the other broadcast codecs by the graph's own branches.
class PassthroughHelper : public PipelineHelper
{
    Q_OBJECT

public:
    PassthroughHelper(QString address, int port, QString timeoutText);
    ~PassthroughHelper() override;

    // TAMSO_PIPELINE, the user's own description, stands for the source's.
    static bool isOverridden();

private:
    GstElement *createPipeline() override;
    // Logs the video sink's counts, so the log shows what this pipeline dropped.
    void aboutToRelease() override;
    PlayingStreams playingStreams() const override { return m_selection.playing(); }
    quint64 bytesReceived() const override { return m_videoBytes.load(std::memory_order_relaxed); }
    QString description(const ReceiveTuning &tuning) const;
    // Where "udpvideo" receives from when the description cannot say it: false when it cannot.
    bool receiveOn(GstElement *udpsrc) const;
    void emitStatistics();
    // "Video sink: A frames arrived, rendered R, dropped D; late frames ...": the probe's count,
    // the sink's own and how it treats late frames now.
    void logSinkStatistics() const;

    QString m_address;
    int m_port = -1;
    QString m_portText;
    QString m_timeoutText;
    // Bytes leaving "udpvideo", added by its streaming thread.
    std::atomic<quint64> m_videoBytes {0};
    // Buffers reaching "glsink", added by its streaming thread.
    std::atomic<quint64> m_sinkFrames {0};
    int m_statisticsTicks = 0;
    // Their callbacks run on the streaming threads, until the pipeline is released; the
    // selection's pad handler comes before the graph's.
    StreamSelection m_selection;
    TransportGraph m_graph;
    LateFrameGuard m_lateFrames;
};

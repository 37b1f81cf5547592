#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "pipelines/pipelinehelper.h"

// A unicast web stream over http or https: HLS or DASH through GStreamer's adaptive
// demuxers, or a progressive MP4 or MPEG-TS file. It ends in the same "glsink" and
// "volume" as the multicast kinds, so the window, mute and the walk treat it alike.
class WebStreamHelper : public PipelineHelper
{
    Q_OBJECT

public:
    // `startTimeoutMs`: how long the pipeline may take to play once it has been asked to.
    WebStreamHelper(const QUrl &url, int startTimeoutMs);
    ~WebStreamHelper() override;

private:
    struct Graph;

    // The address is checked before the variant is made.
    GstElement *createPipeline() override;
    void aboutToRelease() override;
    quint64 bytesReceived() const override;
    quint64 packetsReceived() const override;
    void emitStatistics();
    void checkStart();

    QUrl m_url;
    int m_startTimeoutMs = 0;
    // What the streaming threads' callbacks use; each callback holds a share.
    std::shared_ptr<Graph> m_graph;
    QTimer m_startTimer;
    // Runs while the pipeline is asked to play and does not yet.
    QElapsedTimer m_sinceAsked;
};

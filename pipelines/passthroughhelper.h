#pragma once

#include <QString>

#include <atomic>

#include "pipelines/pipelinehelper.h"
#include "pipelines/receivetuning.h"

// MPEG-TS in RTP with H.264 and AAC, from one multicast group and port.
class PassthroughHelper : public PipelineHelper
{
    Q_OBJECT

public:
    PassthroughHelper(QString address, int port, QString timeoutText);
    ~PassthroughHelper() override;

    // Built on the first call; a failed build is tried again on the next.
    GstElement *pipeline() override;
    // Logs the video sink's counts first, so the log shows what this pipeline dropped.
    void destroyPipeline() override;

    // The description is text, so only values that cannot add to it are let in:
    // an IP address or a plain host name, a port number, a time-out in digits.
    static bool isSafeHost(const QString &host);
    static bool isSafePort(int port);

private:
    QString description(const ReceiveTuning &tuning) const;
    // Where "udpvideo" receives from when the description cannot say it: false when it cannot.
    bool receiveOn(GstElement *udpsrc) const;
    void emitStatistics();
    // "Video sink: A frames arrived, rendered R, dropped D": the probe's count and the sink's own.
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
};

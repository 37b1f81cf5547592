#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <memory>

#include "pipelines/pipelinehelper.h"

class QTimer;

// MPEG-TS in RTP with H.264 and AAC, from one multicast group and port.
class PassthroughHelper : public PipelineHelper
{
    Q_OBJECT

public:
    PassthroughHelper(QString address, int port, QString timeoutText);
    ~PassthroughHelper() override;

    bool isReady() override { return true; }
    GstElement *pipeline() override;
    void start() override {}
    void destroyPipeline() override;

    // The description is text, so only values that cannot add to it are let in:
    // an IP address or a plain host name, a port number, a time-out in digits.
    static bool isSafeHost(const QString &host);
    static bool isSafePort(int port);

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

private:
    // Shared with the buffer probe, which may outlive this object by a moment.
    using Counters = std::array<std::atomic<quint64>, 4>;

    QString description() const;
    void emitStatistics();

    GstPipelineRef m_pipeline;
    QString m_address;
    int m_port = -1;
    QString m_portText;
    QString m_timeoutText;
    bool m_muted = false;
    QTimer *m_statsTimer = nullptr;
    std::shared_ptr<Counters> m_counters;
};

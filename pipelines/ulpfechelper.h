#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "pipelines/pipelinehelper.h"
#include "pipelines/rtpfecclient.h"

class JsonLogger;

// VP8 and Opus over RTP on four ports, the video repaired by ULP FEC. The pipeline is
// built at construction; every 5 s the byte counters go out and, once a minute, a
// reception record goes to the JSON log.
class UlpFecHelper : public PipelineHelper
{
    Q_OBJECT

public:
    UlpFecHelper(QString address, int port, quint64 timeoutNs, JsonLogger *jsonLogger, QString webinarId,
                 double audioDropProbability, double videoDropProbability);
    ~UlpFecHelper() override;

    bool isReady() override;
    GstElement *pipeline() override;
    void start() override;
    void destroyPipeline() override;

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

private slots:
    void logTimeout();

private:
    RtpFecClient m_client;
    JsonLogger *m_jsonLogger = nullptr;
    GstPipelineRef m_pipeline;
    QString m_webinarId;
    QTimer m_logTimer;
    QElapsedTimer m_elapsedTimer;
    bool m_muted = false;
};

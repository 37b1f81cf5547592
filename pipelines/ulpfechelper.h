#pragma once

#include <QElapsedTimer>
#include <QString>

#include "pipelines/pipelinehelper.h"
#include "pipelines/rtpfecclient.h"

class JsonLogger;

// VP8 and Opus over RTP on four ports, the video repaired by ULP FEC. Every 5 s the byte counters go out and, once a minute, a
// reception record goes to the JSON log.
class UlpFecHelper : public PipelineHelper
{
    Q_OBJECT

public:
    UlpFecHelper(QString address, int port, quint64 timeoutNs, JsonLogger *jsonLogger, QString webinarId,
                 double audioDropProbability, double videoDropProbability);
    ~UlpFecHelper() override;

public slots:
    void setMute(bool onOff) override;

private slots:
    void logTimeout();

private:
    GstElement *createPipeline() override;
    quint64 bytesReceived() const override;

    RtpFecClient m_client;
    JsonLogger *m_jsonLogger = nullptr;
    QString m_webinarId;
    QElapsedTimer m_elapsedTimer;
};

#pragma once

#include <QString>

#include "pipelines/pipelinehelper.h"

class JsonLogger;

// Placeholder until the FEC variant lands.
class UlpFecHelper : public PipelineHelper
{
    Q_OBJECT

public:
    UlpFecHelper(QString address, int port, quint64 timeoutNs, JsonLogger *jsonLogger, QString webinarId,
                 double audioDropProbability, double videoDropProbability);
    ~UlpFecHelper() override;

    bool isReady() override { return true; }
    GstElement *pipeline() override { return nullptr; }
    void start() override {}
    void destroyPipeline() override {}

public slots:
    void setMute(bool onOff) override { Q_UNUSED(onOff) }
    void setVolume(float level) override { Q_UNUSED(level) }
};

#pragma once

#include "pipelines/pipelinehelper.h"

class QTimer;

// A local picture and tone that need no network, with invented statistics.
class TestPatternHelper : public PipelineHelper
{
    Q_OBJECT

public:
    TestPatternHelper();
    ~TestPatternHelper() override;

    bool isReady() override { return true; }
    GstElement *pipeline() override;
    void start() override {}
    void destroyPipeline() override;

public slots:
    void setMute(bool onOff) override;
    void setVolume(float level) override;

private:
    void simulateStatistics();

    GstPipelineRef m_pipeline;
    bool m_muted = false;
    QTimer *m_statsTimer = nullptr;
};

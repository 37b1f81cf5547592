#pragma once

#include "pipelines/pipelinehelper.h"

// A local picture and tone that need no network, with invented statistics.
class TestPatternHelper : public PipelineHelper
{
    Q_OBJECT

public:
    TestPatternHelper();

public slots:
    void setMute(bool onOff) override;

private:
    GstElement *createPipeline() override;
    void simulateStatistics();
};

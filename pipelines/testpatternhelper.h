#pragma once

#include "pipelines/pipelinehelper.h"

// A local picture and tone that need no network, with invented statistics.
class TestPatternHelper : public PipelineHelper
{
    Q_OBJECT

public:
    TestPatternHelper();

    GstElement *pipeline() override;

public slots:
    void setMute(bool onOff) override;

private:
    void simulateStatistics();
};

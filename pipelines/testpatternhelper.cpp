#include "pipelines/testpatternhelper.h"

#include <QDebug>
#include <QTimer>

#include <cstdlib>

namespace {
const char *const testPatternDescription =
    "audiotestsrc ! audioconvert ! volume name=volume ! autoaudiosink "
    "videotestsrc pattern=snow ! video/x-raw, format=RGBA, framerate=30/1 ! queue ! glupload ! "
    "qmlglsink name=\"glsink\" sync=true";

const int statisticsIntervalMs = 4000;

// Draws stay within 0..32767 whatever RAND_MAX is, so the products fit 32 bits.
ulong simulatedCount()
{
    return ulong(std::rand() % 32768) * 1000;
}
} // namespace

TestPatternHelper::TestPatternHelper()
{
    pipeline();
}

TestPatternHelper::~TestPatternHelper()
{
    destroyPipeline();
    if (m_statsTimer) {
        m_statsTimer->stop();
        delete m_statsTimer;
        m_statsTimer = nullptr;
    }
}

GstElement *TestPatternHelper::pipeline()
{
    if (m_pipeline)
        return m_pipeline.get();

    GErrorRef error;
    m_pipeline.reset(sinkFloating(gst_parse_launch(testPatternDescription, outRef(error))));
    // Whatever the parser could build is still shown.
    if (error)
        qWarning() << "Error creating test pattern pipeline: " << error->message;
    if (!m_statsTimer) {
        m_statsTimer = new QTimer();
        connect(m_statsTimer, &QTimer::timeout, this, &TestPatternHelper::simulateStatistics);
        m_statsTimer->start(statisticsIntervalMs);
    }
    reportFirstAudioBuffer(m_pipeline.get());
    return m_pipeline.get();
}

void TestPatternHelper::simulateStatistics()
{
    qDebug() << "Simulating statistics in test pattern: ";
    if (m_pipeline) {
        const ulong audio0 = simulatedCount();
        const ulong audio1 = simulatedCount();
        const ulong video0 = simulatedCount();
        const ulong video1 = simulatedCount();
        emit update(audio0, audio1, video0, video1);
    }
    qDebug() << "Called update signal with new stats";
}

void TestPatternHelper::destroyPipeline()
{
    if (!m_pipeline)
        return;
    qDebug() << "Destroying the pipeline";
    releasePipeline(m_pipeline);
}

void TestPatternHelper::setMute(bool onOff)
{
    qDebug() << "::mute(" << onOff << ")";
    m_muted = onOff;
    applyMute(m_pipeline.get(), onOff);
}

void TestPatternHelper::setVolume(float level)
{
    applyVolume(m_pipeline.get(), level);
}

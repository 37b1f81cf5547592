/*
 * Builds a pipeline of generated sound and picture that needs no network, and makes up statistics
 * for it. createPipeline starts a timer, and each tick sends four simulated counts through the
 * update signal, so listeners are served as with a real source.
 */
#include "pipelines/testpatternhelper.h"

#include <QDebug>

namespace {
const char *const testPatternDescription =
    "audiotestsrc ! audioconvert ! volume name=volume ! autoaudiosink "
    "videotestsrc pattern=snow ! video/x-raw, format=RGBA, framerate=30/1 ! queue ! glupload ! "
    "qmlglsink name=\"glsink\" sync=true";

// In milliseconds.
const int statisticsIntervalMs = 4000;
} // namespace

TestPatternHelper::TestPatternHelper()
{
    // The timer is a member, so the connection ends with this object; it does nothing until
    // createPipeline starts it.
    connect(&m_statsTimer, &QTimer::timeout, this, &TestPatternHelper::simulateStatistics);
}

GstElement *TestPatternHelper::createPipeline()
{
    GErrorRef error;
    // gst_parse_launch returns a floating reference, which is sunk here so that the holder owns
    // it.
    GstPipelineRef pipeline(sinkFloating(gst_parse_launch(testPatternDescription, outRef(error))));
    // Whatever the parser could build is still shown.
    if (error)
        qWarning() << "Error creating test pattern pipeline: " << error->message;
    // A rebuilt pipeline keeps the rhythm of the first.
    if (!m_statsTimer.isActive())
        m_statsTimer.start(statisticsIntervalMs);
    reportFirstAudioBuffer(pipeline.get());
    // Ownership passes to the caller; the holder no longer unrefs the pipeline.
    return pipeline.release();
}

void TestPatternHelper::simulateStatistics()
{
    qDebug() << "Simulating statistics in test pattern: ";
    // The timer is not tied to a pipeline, so ticks with none present send nothing.
    if (m_pipeline) {
        // One draw after the other, in the order of the arguments.
        const ulong audio0 = simulatedCount();
        // Separate statements are needed because C++ leaves the order in which call arguments are
        // evaluated open.
        const ulong audio1 = simulatedCount();
        const ulong video0 = simulatedCount();
        const ulong video1 = simulatedCount();
        emit update(audio0, audio1, video0, video1);
    }
    qDebug() << "Called update signal with new stats";
}

void TestPatternHelper::setMute(bool onOff)
{
    qDebug() << "::mute(" << onOff << ")";
    // The base class does the muting; this override adds the log line.
    PipelineHelper::setMute(onOff);
}

// Simulation and test switches of the configuration file.
#include "app/tamsoapp.h"
#include "pipelines/pipelinehelper.h"

#include <QDebug>
#include <QTimer>

namespace {
const int protocolHandlerDelayMs = 100;
const int statisticsIterations = 4;
const int statisticsStepMs = 4000;
const int testPatternDelayMs = 2000;
} // namespace

// The link is kept in a member because the delayed slot takes no argument; a second call before
// the timer fires replaces it. An empty link starts no timer.
void TamsoApp::startProtocolHandlerSimulation(QString url)
{
    if (url.isEmpty())
        return;
    qDebug() << "Using protocol handler simulator";
    m_simulatedProtocolUrl = url;
    QTimer::singleShot(protocolHandlerDelayMs, this, &TamsoApp::runProtocolHandlerSimulation);
}

void TamsoApp::runProtocolHandlerSimulation()
{
    // Parsing comes before the signal, so that slots connected directly to it run with the link
    // already taken in.
    parseUrlQuery(m_simulatedProtocolUrl);
    emit restartPipeline();
}

void TamsoApp::startStatisticsSimulation(bool enabled)
{
    qDebug() << "Seeing about simulating stats: " << enabled;
    if (!enabled)
        return;
    // All the timers are set at once, not chained. Counting from 1 spaces them out: they fire
    // after 4000, 8000, 12000 and 16000 ms.
    for (int iteration = 1; iteration <= statisticsIterations; ++iteration) {
        // Context object: the timers go with the application and never outlive it.
        QTimer::singleShot(iteration * statisticsStepMs, this, [this, iteration]() {
            qDebug() << "Simulating statistics, iteration: " << iteration << " of 4";
            // Named locals fix the order of the four calls; as function arguments their order
            // would be unspecified.
            const ulong a0 = PipelineHelper::simulatedCount();
            const ulong a1 = PipelineHelper::simulatedCount();
            const ulong a2 = PipelineHelper::simulatedCount();
            const ulong a3 = PipelineHelper::simulatedCount();
            onStatistics(a0, a1, a2, a3);
        });
    }
}

void TamsoApp::startTestPatternTimer(bool enabled)
{
    qDebug() << "Use test pattern: " << enabled;
    if (!enabled)
        return;
    qDebug() << "Establishing timer for test pattern";
    QTimer::singleShot(testPatternDelayMs, this, &TamsoApp::runTestPattern);
}

void TamsoApp::runTestPattern()
{
    qDebug() << "Running the test pattern";
    // The pattern is announced before the restart, so directly connected slots learn of it first.
    emit setTestPattern(QStringLiteral("ball"));
    emit restartPipeline();
}

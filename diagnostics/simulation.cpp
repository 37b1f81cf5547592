// Simulation and test switches of the configuration file.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QTimer>

#include <cstdlib>

namespace {
const int protocolHandlerDelayMs = 100;
// The log text in startStatisticsSimulation() spells out this 4, so the two change together.
const int statisticsIterations = 4;
const int statisticsStepMs = 4000;
const int testPatternDelayMs = 2000;

// Draws stay within 0..32767 whatever RAND_MAX is, so the products fit 32 bits.
ulong simulatedCount()
{
    // Gives whole thousands from 0 to 32,767,000.
    return ulong(std::rand() % 32768) * 1000;
}
} // namespace

void TamsoApp::startProtocolHandlerSimulation(QString url)
{
    if (url.isEmpty())
        return;
    qDebug() << "Using protocol handler simulator";
    // Kept in a member because the delayed call takes no argument. A second start within the delay
    // replaces the URL, and both calls then parse the newer one.
    m_simulatedProtocolUrl = url;
    QTimer::singleShot(protocolHandlerDelayMs, this, &TamsoApp::runProtocolHandlerSimulation);
}

void TamsoApp::runProtocolHandlerSimulation()
{
    // Parsed first, so that the restart request comes after whatever the URL changes.
    parseUrlQuery(m_simulatedProtocolUrl);
    emit restartPipeline();
}

void TamsoApp::startStatisticsSimulation(bool enabled)
{
    qDebug() << "Seeing about simulating stats: " << enabled;
    if (!enabled)
        return;
    // All the timers start now and differ only in delay: 4000, 8000, 12000 and 16000 ms.
    for (int iteration = 1; iteration <= statisticsIterations; ++iteration) {
        // Context object: the timers go with the application and never outlive it.
        QTimer::singleShot(iteration * statisticsStepMs, this, [this, iteration]() {
            qDebug() << "Simulating statistics, iteration: " << iteration << " of 4";
            // Drawn in separate statements because C++ leaves the evaluation order of arguments
            // open; this way the first draw is always the first argument.
            const ulong a0 = simulatedCount();
            const ulong a1 = simulatedCount();
            const ulong a2 = simulatedCount();
            const ulong a3 = simulatedCount();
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
    // Sent before the restart request, so a receiver of both on this thread knows the pattern when
    // it restarts.
    emit setTestPattern(QStringLiteral("ball"));
    emit restartPipeline();
}

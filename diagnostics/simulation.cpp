// Simulation and test switches of the configuration file.
#include "app/tamsoapp.h"

void TamsoApp::startProtocolHandlerSimulation(QString url)
{
    Q_UNUSED(url)
}

void TamsoApp::runProtocolHandlerSimulation()
{
}

void TamsoApp::startStatisticsSimulation(bool enabled)
{
    Q_UNUSED(enabled)
}

void TamsoApp::startTestPatternTimer(bool enabled)
{
    Q_UNUSED(enabled)
}

void TamsoApp::runTestPattern()
{
}

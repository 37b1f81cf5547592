/*
 * Holds start-up state: setupLoggersAndConfig() fills the first three, the pointers begin null.
 */
#include "app/globals.h"

QString simulateProtocolHandler;
bool useTestPattern = false;
bool simulateStats = false;

PipelineManager *pipelineManager = nullptr;
GMainLoop *mainLoop = nullptr;
GThread *mainLoopThread = nullptr;

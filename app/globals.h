#pragma once

// Program-wide objects of start-up that are not about logging (those live in
// diagnostics/loggingglobals.h).

#include <QString>

#include <glib.h>

class PipelineManager;

// Copies of configuration values that start-up acts on.
extern QString simulateProtocolHandler;
extern bool useTestPattern;
extern bool simulateStats;

extern PipelineManager *pipelineManager;
extern GMainLoop *mainLoop;
extern GThread *mainLoopThread;

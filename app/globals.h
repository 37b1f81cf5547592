#pragma once

// Program-wide objects shared by start-up, the message handler and the configuration loader.

#include <QFile>
#include <QString>
#include <QStringList>

#include <glib.h>

class AppLogger;
class JsonLogger;
class PipelineManager;

extern QFile appLogFile;
extern QFile jsonLogFile;
extern QStringList pendingHandlerLines;
extern QStringList pendingLogLines;

// Copies of configuration values that start-up acts on.
extern QString simulateProtocolHandler;
extern bool useTestPattern;
extern bool simulateStats;

extern AppLogger *appLogger;
extern JsonLogger *jsonLogger;
extern PipelineManager *pipelineManager;
extern GMainLoop *mainLoop;
extern GThread *mainLoopThread;

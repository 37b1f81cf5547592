#include "app/globals.h"

QFile appLogFile;
QFile jsonLogFile;
QStringList pendingHandlerLines;
QStringList pendingLogLines;

QString simulateProtocolHandler;
bool useTestPattern = false;
bool simulateStats = false;

AppLogger *appLogger = nullptr;
JsonLogger *jsonLogger = nullptr;
PipelineManager *pipelineManager = nullptr;
GMainLoop *mainLoop = nullptr;
GThread *mainLoopThread = nullptr;

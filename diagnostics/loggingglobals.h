#pragma once

// Program-wide logging objects: the two log files, their loggers and the lines held
// before the text log starts.

#include <QFile>

#include "diagnostics/pendinglines.h"

class AppLogger;
class JsonLogger;

extern QFile appLogFile;
extern QFile jsonLogFile;
extern AppLogger *appLogger;
extern JsonLogger *jsonLogger;

// Guarded by AppLogger::mutex().
extern PendingLines pendingLines;

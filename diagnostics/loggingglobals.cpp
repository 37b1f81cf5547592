/*
 * Defines the shared log objects; while appLogger is null, messageHandler fills pendingLines.
 */
#include "diagnostics/loggingglobals.h"

QFile appLogFile;
QFile jsonLogFile;
AppLogger *appLogger = nullptr;
JsonLogger *jsonLogger = nullptr;
PendingLines pendingLines;

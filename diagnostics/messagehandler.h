#pragma once

#include <QtGlobal>
#include <QString>

#include "diagnostics/loglevel.h"

// Formats every message of the program into one log line, control characters escaped; hands
// the main window's volume requests to the registered receiver instead of logging them; lets
// only an excerpt of a web page's console output through, now and then, and counts the rest.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The line layout of one message, without the volume handling; empty for an unknown type.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The lowest level written to the text log and its copy on standard output, lines held
// before the log started included. Critical and fatal lines reach standard error whatever it is.
void setLowestLogLevel(LogLevel level);
LogLevel lowestLogLevel();

// Receives a volume request: the level from 0 to 100 and the text it was read from.
using VolumeRequestHandler = void (*)(float level, const QString &text);

// Until one is set, volume requests are dropped.
void setVolumeRequestHandler(VolumeRequestHandler handler);

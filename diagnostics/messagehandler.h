#pragma once

#include <QtGlobal>
#include <QString>

// Formats every message of the program into one log line; carries volume changes to the pipeline.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The line layout of one message, without the volume handling; empty for an unknown type.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message);

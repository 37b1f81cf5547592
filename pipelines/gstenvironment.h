#pragma once

#include <QDir>
#include <QString>

// Points GStreamer, GTK and GIO at a runtime deployed beside the executable.
void setupGstEnvironment(const QDir &applicationDir);
bool setEnvIfUnset(const QString &name, const QString &path);

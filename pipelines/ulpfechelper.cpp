#include "pipelines/ulpfechelper.h"

UlpFecHelper::UlpFecHelper(QString address, int port, quint64 timeoutNs, JsonLogger *jsonLogger,
                           QString webinarId, double audioDropProbability, double videoDropProbability)
{
    Q_UNUSED(address) Q_UNUSED(port) Q_UNUSED(timeoutNs) Q_UNUSED(jsonLogger) Q_UNUSED(webinarId)
    Q_UNUSED(audioDropProbability) Q_UNUSED(videoDropProbability)
}

UlpFecHelper::~UlpFecHelper() = default;

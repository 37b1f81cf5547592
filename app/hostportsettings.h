#pragma once

#include <QString>

// One media source of a launch URL.
struct HostPortSettings
{
    QString host;
    int port = -1;
    double timeoutSeconds = 5.0;
    QString protocol;
};

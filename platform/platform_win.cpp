#include "platform/platform.h"

#include <windows.h>

#include <QtGlobal>

QString Platform::userName()
{
    wchar_t buffer[257];
    DWORD size = 257;
    if (GetUserNameW(buffer, &size))
        return QString::fromWCharArray(buffer, int(size) - 1);
    return qEnvironmentVariable("USERNAME");
}

bool Platform::isRemoteSession()
{
    return GetSystemMetrics(SM_REMOTESESSION) != 0;
}

QString Platform::localAppData()
{
    return qEnvironmentVariable("LOCALAPPDATA");
}

QString Platform::audioSinkName()
{
    return QStringLiteral("directsoundsink");
}

QString Platform::interfacePlatformWord()
{
    return QStringLiteral("Win");
}

void Platform::prepareEventDispatcher()
{
}

void Platform::quitOnTerminationRequests()
{
}

#pragma once

#include <QString>

// The few operating-system facts the program needs; one implementation file per system.
class Platform
{
public:
    // The account's login name; empty when it cannot be told.
    static QString userName();
    // True inside a remote-desktop session.
    static bool isRemoteSession();
    // The per-user data folder; empty when the system has none set.
    static QString localAppData();
    // The GStreamer element that plays sound on this system.
    static QString audioSinkName();
    // The platform word of "list:" interface specifications in launch URLs.
    static QString interfacePlatformWord();
    // Called before the Qt application object exists.
    static void prepareEventDispatcher();
    // Makes the system's requests to end the program (log-out, kill) close it normally.
    static void quitOnTerminationRequests();
};

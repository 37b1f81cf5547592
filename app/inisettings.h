#pragma once

#include <QString>

// Values read from "tamso.ini"; each field is named after the key that sets it.
struct IniSettings
{
    QString trace;
    bool appLog = false;
    bool jsonLog = false;
    // The records go to the system log unless "journal=false".
    bool journal = true;
    bool useTestPattern = false;
    QString qaUrl;
    QString skin;
    QString simulateProtocolHandler;
    QString ccUrl;
    QString logo;
    QString headerColor;
    QString ignoreCertificateErrors;
    // "on": the stream's captions show from the start.
    QString captions;
    bool simulateStats = false;
    bool ignoreRemoteSessionDetection = false;
    bool writeToConsole = false;
    // The lowest level the text log writes; empty: every level.
    QString logLevel;
    QString failureMessageUrl;
};

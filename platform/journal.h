#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The system's own log, for records an administrator collects from every machine: the
// systemd journal on Linux (journal_linux.cpp, sd_journal_sendv), the Event Log on Windows
// (journal_win.cpp, ReportEventW under the source "Tamso").
class Journal
{
public:
    // One field of an entry: an upper-case name and its value, which may hold any bytes.
    using Field = QPair<QByteArray, QByteArray>;

    // Sends one entry. Never waits for the log: a full or absent one fails at once.
    // The Event Log shows MESSAGE as the text and the other fields as NAME=value lines below
    // it; PRIORITY (syslog's levels) chooses the event type.
    static bool send(const QList<Field> &fields, QString *error);

    // Whether this machine runs such a log at all: a desktop without one is no fault.
    static bool isPresent();
};

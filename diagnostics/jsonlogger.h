#pragma once

#include <QObject>

#include "diagnostics/recordjournal.h"

class QFile;
class QJsonDocument;

// Appends JSON Lines records to "tamso-app.json" once switched on; drops them before.
// Every record also goes to the system log, whether the file is on or not.
class JsonLogger : public QObject
{
    Q_OBJECT

public:
    explicit JsonLogger(QFile *file);

    void startLogging();
    void write(const QJsonDocument &document);
    // A record of its own kind for each switch between a multicast source and a web
    // stream, so that IT can count who fell back and tell which sites to fix.
    void writeSourceSwitch(const QString &webinarId, const QString &fromSource, const QString &toSource, bool toWeb);

    // What every record says of the viewer and of this build.
    static QString userId();
    static QString versionText();

    RecordJournal &journal() { return m_journal; }

private:
    QFile *m_file = nullptr;
    RecordJournal m_journal;
};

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

    // What every record says of the viewer and of this build.
    static QString userId();
    static QString versionText();

    RecordJournal &journal() { return m_journal; }

private:
    QFile *m_file = nullptr;
    RecordJournal m_journal;
};

#pragma once

#include <QObject>

class QFile;
class QJsonDocument;

// Appends JSON Lines records to "tamso-app.json" once switched on; drops them before.
class JsonLogger : public QObject
{
    Q_OBJECT

public:
    explicit JsonLogger(QFile *file);

    void startLogging();
    void write(const QJsonDocument &document);

private:
    QFile *m_file = nullptr;
};

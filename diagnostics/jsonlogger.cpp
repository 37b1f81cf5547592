#include "diagnostics/jsonlogger.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "buildinfo.h"
#include "diagnostics/logfileopener.h"
#include "diagnostics/logrotation.h"

JsonLogger::JsonLogger(QFile *file)
    : m_file(file)
{
}

void JsonLogger::startLogging()
{
    if (m_file->isOpen())
        return;
    LogRotation::moveAsideIfLarge(m_file->fileName());
    LogFileOpener::openForAppending(m_file);
}

void JsonLogger::write(const QJsonDocument &document)
{
    m_journal.write(document.object());
    if (!m_file->isOpen())
        return;
    m_file->write(document.toJson(QJsonDocument::Compact) + '\n');
    m_file->flush();
}

void JsonLogger::writeSourceSwitch(const QString &webinarId, const QString &fromSource, const QString &toSource,
                                   bool toWeb)
{
    QJsonObject record;
    record.insert(QStringLiteral("record_type"), QStringLiteral("source_switch"));
    record.insert(QStringLiteral("date_stamp"),
                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
    record.insert(QStringLiteral("user_id"), userId());
    record.insert(QStringLiteral("webinar_id"), webinarId);
    record.insert(QStringLiteral("from_source"), fromSource);
    record.insert(QStringLiteral("to_source"), toSource);
    record.insert(QStringLiteral("direction"),
                  toWeb ? QStringLiteral("multicast_to_web") : QStringLiteral("web_to_multicast"));
    record.insert(QStringLiteral("version"), versionText());
    write(QJsonDocument(record));
}

QString JsonLogger::userId()
{
    if (qEnvironmentVariableIsSet("USERNAME"))
        return QString::fromUtf8(qgetenv("USERNAME"));
#ifndef Q_OS_WIN
    // Unix shells name the login in USER; USERNAME is a Windows habit.
    return QString::fromUtf8(qgetenv("USER"));
#else
    return QString();
#endif
}

QString JsonLogger::versionText()
{
    return QStringLiteral("%1.%2.%3 (%4)")
        .arg(TAMSO_VERSION_MAJOR)
        .arg(TAMSO_VERSION_MINOR)
        .arg(TAMSO_VERSION_PATCH)
        .arg(QStringLiteral(TAMSO_COMMIT_STRING));
}

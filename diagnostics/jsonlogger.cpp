/*
 * Passes a record to the journal first and then appends it to the file if that is open. The open
 * state of m_file is the one switch, so a startLogging call after a successful one changes
 * nothing.
 */
#include "diagnostics/jsonlogger.h"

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
    // Must come before the open: a handle opened earlier would follow the renamed file and go on
    // filling the copy.
    LogRotation::moveAsideIfLarge(m_file->fileName());
    LogFileOpener::openForAppending(m_file);
}

void JsonLogger::write(const QJsonDocument &document)
{
    m_journal.write(document.object());
    if (!m_file->isOpen())
        return;
    // The compact form has no line breaks, so one record stays one line.
    m_file->write(document.toJson(QJsonDocument::Compact) + '\n');
    m_file->flush();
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

#include "diagnostics/jsonlogger.h"

#include <QFile>
#include <QJsonDocument>

JsonLogger::JsonLogger(QFile *file)
    : m_file(file)
{
}

void JsonLogger::startLogging()
{
    if (!m_file->isOpen())
        m_file->open(QIODevice::Append | QIODevice::Text);
}

void JsonLogger::write(const QJsonDocument &document)
{
    if (!m_file->isOpen())
        return;
    m_file->write(document.toJson(QJsonDocument::Compact) + '\n');
    m_file->flush();
}

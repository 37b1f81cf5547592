#include "diagnostics/applogger.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTime>

#include "app/globals.h"

std::recursive_mutex &AppLogger::mutex()
{
    static std::recursive_mutex lock;
    return lock;
}

AppLogger::AppLogger(QFile *file)
    : m_file(file)
{
}

void AppLogger::startLogging()
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex());
        if (!m_file->isOpen())
            m_file->open(QIODevice::Append | QIODevice::Text);
        m_enabled = true;
        m_stream.setDevice(m_file);
        const QStringList pending = pendingLogLines;
        pendingLogLines.clear();
        for (const QString &line : pending) {
            m_stream << line << "\n";
            m_stream.flush();
        }
    }
    qDebug() << "Tamso app started at " << QTime::currentTime().toString();
    qDebug() << "Tamso app path " << QCoreApplication::applicationFilePath();
}

static QTextStream &consoleStream()
{
    // Function-local static: its first construction is safe against concurrent first use.
    static QFile console;
    static QTextStream stream([] {
        console.open(stdout, QIODevice::ReadWrite);
        return &console;
    }());
    return stream;
}

void AppLogger::write(const QString &line)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    if (m_enabled) {
        m_stream << line << "\n";
        m_stream.flush();
    } else {
        pendingLogLines.append(line);
    }
    if (m_writeToConsole) {
        QTextStream &console = consoleStream();
        console << line << "\n";
        console.flush();
    }
}

#include "diagnostics/applogger.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QTime>

#include "diagnostics/loggingglobals.h"
#include "diagnostics/logfileopener.h"
#include "diagnostics/logrotation.h"
#include "diagnostics/messagehandler.h"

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
    // Before the file opens, so this run's lines, the held ones too, begin the new file.
    if (!m_file->isOpen())
        LogRotation::moveAsideIfLarge(m_file->fileName());
    bool opened = true;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex());
        if (!m_file->isOpen())
            opened = LogFileOpener::openForAppending(m_file);
        m_enabled = true;
        // A skipped log drops its lines: a stream on a closed file would warn about every one.
        m_stream.setDevice(opened ? m_file : nullptr);
        qint64 dropped = 0;
        QList<PendingLines::Line> held = pendingLines.take(&dropped);
        // Right after the held lines, before any line another thread logs meanwhile.
        if (dropped > 0)
            held.append({QtWarningMsg, formatLogLine(QtWarningMsg, QMessageLogContext(),
                                                     QStringLiteral("Dropped %1 lines logged before the text log "
                                                                    "started: only the first ones are held")
                                                         .arg(dropped))});
        // Held before the configuration named the lowest level; it applies to them now.
        const LogLevel lowest = lowestLogLevel();
        for (const PendingLines::Line &line : qAsConst(held)) {
            if (lowest.admits(line.type))
                appendToFile(line.text);
        }
    }
    if (!opened)
        qWarning() << "Cannot open the text log " << m_file->fileName();
    qInfo() << "Tamso app started at " << QTime::currentTime().toString();
    qInfo() << "Tamso app path " << QCoreApplication::applicationFilePath();
}

void AppLogger::appendToFile(const QString &line)
{
    // Without a file the stream would keep every line in its buffer.
    if (!m_stream.device())
        return;
    m_stream << line << "\n";
    m_stream.flush();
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

void AppLogger::write(QtMsgType type, const QString &line)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    if (m_enabled)
        appendToFile(line);
    else
        pendingLines.append(type, line);
    if (m_writeToConsole) {
        QTextStream &console = consoleStream();
        console << line << "\n";
        console.flush();
    }
}

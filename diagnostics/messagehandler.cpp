#include "diagnostics/messagehandler.h"

#include <cstdlib>
#include <ctime>
#include <mutex>

#include "app/globals.h"
#include "buildinfo.h"
#include "diagnostics/applogger.h"
#include "pipelines/pipelinemanager.h"

namespace {
QString timeStamp()
{
    char buffer[80];
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d.%X", &local) == 0)
        buffer[0] = '\0';
    return QString::fromLocal8Bit(buffer);
}

const char *formatFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "%6 (%1:D) %5 [%2:%3:%4]";
    case QtWarningMsg:
        return "%6 (%1:W) %5 [%2:%3:%4]";
    case QtCriticalMsg:
        return "%6 (%1:C) %5 [%2:%3:%4]";
    case QtFatalMsg:
        return "%6 (%1:F) %5 [%2:%3:%4]";
    case QtInfoMsg:
        return "%6 (%1:I) %5 [%2:%3:%4]";
    }
    return nullptr;
}

QString lineFor(QtMsgType type, const QMessageLogContext &context, const QString &message,
                const QString &stamp)
{
    const char *format = formatFor(type);
    if (!format)
        return QString();
    return QString::fromLatin1(format)
        .arg(QStringLiteral(TAMSO_COMMIT_STRING), QString::fromUtf8(context.file),
             QString::fromUtf8(context.function), QString::number(context.line), message, stamp);
}
} // namespace

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return lineFor(type, context, message, timeStamp());
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString stamp = timeStamp();

    if (message.contains(QLatin1String("setVolume"))) {
        const int open = message.indexOf(QLatin1Char('('));
        if (open < 0)
            return;
        QString text = message.mid(open + 1, 4);
        if (text.endsWith(QLatin1Char(')')))
            text.chop(1);
        if (pipelineManager)
            pipelineManager->setVolume(text.toFloat(), text);
        return;
    }

    const QString line = lineFor(type, context, message, stamp);
    {
        std::lock_guard<std::recursive_mutex> lock(AppLogger::mutex());
        if (appLogger) {
            const QStringList pending = pendingHandlerLines;
            pendingHandlerLines.clear();
            for (const QString &old : pending)
                appLogger->write(old);
            appLogger->write(line);
        } else {
            pendingHandlerLines.append(line);
        }
    }

    if (type == QtFatalMsg)
        std::abort();
}

#include "diagnostics/messagehandler.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "buildinfo.h"
#include "diagnostics/applogger.h"
#include "diagnostics/loggingglobals.h"

namespace {
std::atomic<VolumeRequestHandler> volumeRequestHandler {nullptr};

// The main window's slider reports its value as the console message "setVolume(<number>)";
// nothing else is a volume request, so no logged text can move the volume.
bool volumeRequest(const QMessageLogContext &context, const QString &message, QString *text)
{
    static const QLatin1String prefix("setVolume(");
    if (!context.file || std::strcmp(context.file, "qrc:/main.qml") != 0 || !message.startsWith(prefix)
        || !message.endsWith(QLatin1Char(')')))
        return false;
    const QString number = message.mid(prefix.size(), message.size() - prefix.size() - 1);
    for (const QChar c : number) {
        const char ascii = c.toLatin1();
        if (!(ascii >= '0' && ascii <= '9') && ascii != '.' && ascii != 'e' && ascii != '-')
            return false;
    }
    bool ok = false;
    const double level = number.toDouble(&ok);
    if (!ok || level < 0 || level > 100)
        return false;
    // Four characters are enough for a slider value: 42.857142 becomes 42.8.
    *text = number.left(4);
    return true;
}

QString timeStamp()
{
    char buffer[80];
    const std::time_t now = std::time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // A fixed 24-hour form: the locale's own ("%X") may switch to "03:31:00 AM".
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d.%H:%M:%S", &local) == 0)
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

QString lineFor(QtMsgType type, const QMessageLogContext &context, const QString &message, const QString &stamp)
{
    const char *format = formatFor(type);
    if (!format)
        return QString();
    return QString::fromLatin1(format).arg(QStringLiteral(TAMSO_COMMIT_STRING), QString::fromUtf8(context.file),
                                           QString::fromUtf8(context.function), QString::number(context.line), message,
                                           stamp);
}
} // namespace

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return lineFor(type, context, message, timeStamp());
}

void setVolumeRequestHandler(VolumeRequestHandler handler)
{
    volumeRequestHandler.store(handler);
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QString volume;
    if (volumeRequest(context, message, &volume)) {
        if (const VolumeRequestHandler handler = volumeRequestHandler.load())
            handler(volume.toFloat(), volume);
        return;
    }

    const QString line = formatLogLine(type, context, message);
    {
        std::lock_guard<std::recursive_mutex> lock(AppLogger::mutex());
        if (appLogger)
            appLogger->write(line);
        else
            pendingLines.append(line);
    }

    // Whoever started the program sees what stopped it, log or no log: a fatal end before
    // the log started brings the warnings held for it (Qt says why it has no display there).
    if (type == QtFatalMsg) {
        std::lock_guard<std::recursive_mutex> lock(AppLogger::mutex());
        if (!appLogger) {
            qint64 dropped = 0;
            for (const QString &held : pendingLines.take(&dropped)) {
                if (held.contains(QLatin1String(":W) ")))
                    std::fprintf(stderr, "%s\n", held.toLocal8Bit().constData());
            }
        }
    }
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        const QByteArray text = line.toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
    }

    if (type == QtFatalMsg)
        std::abort();
}

#include "diagnostics/messagehandler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "buildinfo.h"
#include "diagnostics/applogger.h"
#include "diagnostics/loggingglobals.h"
#include "diagnostics/repeatcounter.h"

namespace {
std::atomic<VolumeRequestHandler> volumeRequestHandler {nullptr};
std::atomic<LogLevel> lowestLevel {LogLevel()};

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

// Qt WebEngine logs what a web page writes to its console under this category, with the
// page's address as the file. The window's own QML logs as "qml".
bool fromPageConsole(const QMessageLogContext &context)
{
    return context.category && std::strcmp(context.category, "js") == 0;
}

constexpr int kPageExcerptCharacters = 200;

QString excerpt(const QString &text)
{
    if (text.size() <= kPageExcerptCharacters)
        return text;
    // Not between the two halves of a character outside the basic plane.
    const int cut = text.at(kPageExcerptCharacters - 1).isHighSurrogate() ? kPageExcerptCharacters - 1
                                                                          : kPageExcerptCharacters;
    return text.left(cut) + QStringLiteral("...");
}

// A panel page's console is the page's, not the program's: a page may write without end.
// The first message after a quiet minute is logged shortened and marked, with no file or
// level of its own; the rest are only counted. Null when the message is only counted.
QString pageConsoleLine(const QMessageLogContext &context, const QString &message)
{
    static RepeatCounter pageMessages;
    if (!pageMessages.admit(QStringLiteral("page console"), QStringLiteral("A panel page wrote to its console")))
        return QString();
    const QString text = QStringLiteral("A panel page wrote to its console (%1:%2): %3")
                             .arg(excerpt(QString::fromUtf8(context.file)))
                             .arg(context.line)
                             .arg(excerpt(message));
    return formatLogLine(QtInfoMsg, QMessageLogContext(), text);
}

// One message is one line: a line break or a terminal control from outside (a link, a page)
// could otherwise start a line that looks like one of the program's own.
bool isControl(QChar c)
{
    const ushort code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029;
}

QString escapedControls(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c))
            escaped += c;
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return escaped;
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
    return QString::fromLatin1(format).arg(QStringLiteral(TAMSO_COMMIT_STRING),
                                           escapedControls(QString::fromUtf8(context.file)),
                                           escapedControls(QString::fromUtf8(context.function)),
                                           QString::number(context.line), escapedControls(message), stamp);
}

void writeLine(QtMsgType type, const QString &line)
{
    std::lock_guard<std::recursive_mutex> lock(AppLogger::mutex());
    if (appLogger)
        appLogger->write(type, line);
    else
        pendingLines.append(type, line);
}
} // namespace

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    return lineFor(type, context, message, timeStamp());
}

void setLowestLogLevel(LogLevel level)
{
    lowestLevel.store(level);
}

LogLevel lowestLogLevel()
{
    return lowestLevel.load();
}

void setVolumeRequestHandler(VolumeRequestHandler handler)
{
    volumeRequestHandler.store(handler);
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (fromPageConsole(context)) {
        const QString line = pageConsoleLine(context, message);
        if (!line.isNull() && lowestLogLevel().admits(QtInfoMsg))
            writeLine(QtInfoMsg, line);
        return;
    }

    QString volume;
    if (volumeRequest(context, message, &volume)) {
        if (const VolumeRequestHandler handler = volumeRequestHandler.load())
            handler(volume.toFloat(), volume);
        return;
    }

    // A critical or fatal line reaches standard error even when the log leaves it out.
    const bool written = lowestLogLevel().admits(type);
    if (!written && type != QtCriticalMsg && type != QtFatalMsg)
        return;
    const QString line = formatLogLine(type, context, message);
    if (written)
        writeLine(type, line);

    // Whoever started the program sees what stopped it, log or no log: a fatal end before
    // the log started brings the warnings held for it (Qt says why it has no display there).
    if (type == QtFatalMsg) {
        std::lock_guard<std::recursive_mutex> lock(AppLogger::mutex());
        if (!appLogger) {
            qint64 dropped = 0;
            for (const PendingLines::Line &held : pendingLines.take(&dropped)) {
                if (held.type == QtWarningMsg && lowestLogLevel().admits(held.type))
                    std::fprintf(stderr, "%s\n", held.text.toLocal8Bit().constData());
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

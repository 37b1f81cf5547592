/*
 * Writes an entry to the Windows Event Log as a single text. send sorts the fields into message,
 * priority and the rest and has eventType turn the priority into the entry's type; the source
 * handle is opened on first use and shared by later calls.
 */
#include "platform/journal.h"

#include <windows.h>

namespace {
HANDLE eventSource()
{
    // Registered once; Windows closes it when the process ends.
    static const HANDLE source = RegisterEventSourceW(nullptr, L"Tamso");
    return source;
}

WORD eventType(const QByteArray &priority)
{
    // A missing priority counts as 6, plain information, while text that is no number parses as 0
    // and becomes an error. "3" gives an error, "4" a warning, "5" information.
    const int level = priority.isEmpty() ? 6 : priority.toInt();
    if (level <= 3)
        return EVENTLOG_ERROR_TYPE;
    if (level == 4)
        return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}
} // namespace

bool Journal::isPresent()
{
    return true;
}

bool Journal::send(const QList<Field> &fields, QString *error)
{
    const HANDLE source = eventSource();
    if (!source) {
        if (error)
            *error = QStringLiteral("cannot register the event source (error %1)").arg(GetLastError());
        return false;
    }
    QByteArray message;
    QByteArray priority;
    QByteArray rest;
    for (const Field &field : fields) {
        if (field.first == "MESSAGE")
            message = field.second;
        else if (field.first == "PRIORITY")
            priority = field.second;
        else
            rest += field.first + '=' + field.second + "\r\n";
    }
    const std::wstring text = QString::fromUtf8(message + "\r\n\r\n" + rest).toStdWString();
    // Points into the buffer of `text`, which must therefore outlive the call.
    LPCWSTR strings[] = {text.c_str()};
    if (ReportEventW(source, eventType(priority), 0, 0, nullptr, 1, 0, strings, nullptr))
        return true;
    if (error)
        *error = QStringLiteral("ReportEventW failed (error %1)").arg(GetLastError());
    return false;
}

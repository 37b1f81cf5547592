#pragma once

#include <mutex>

#include <QObject>
#include <QTextStream>

class QFile;

// The text log: keeps lines in memory until logging starts, then appends them to the file.
class AppLogger : public QObject
{
    Q_OBJECT

public:
    explicit AppLogger(QFile *file);

    void startLogging();
    void write(QtMsgType type, const QString &line);
    void setWriteToConsole(bool on) { m_writeToConsole = on; }

    // Serialises the pending lists, the streams and the flags across threads.
    static std::recursive_mutex &mutex();

private:
    void appendToFile(const QString &line);

    QTextStream m_stream;
    QFile *m_file = nullptr;
    bool m_enabled = false;
    bool m_writeToConsole = false;
};

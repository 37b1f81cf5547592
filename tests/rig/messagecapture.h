#pragma once

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every log message sent while it lives, from any thread. A message may also go
// on to another handler: the one it replaced (Qt's printing), or the program's own, whose
// side effects a test relies on. Captures nest: the latest one collects. Qt Test puts in a
// handler of its own as it starts, so a capture is made in initTestCase at the earliest.
class MessageCapture
{
public:
    enum Passing { PassNothing, PassProblems, PassAll };

    // With PassProblems everything but debug messages goes on; `next` defaults to the
    // handler this capture replaces.
    explicit MessageCapture(Passing passing = PassNothing, QtMessageHandler next = nullptr)
        : m_passing(passing)
        , m_outer(current())
    {
        current() = this;
        m_previous = qInstallMessageHandler(record);
        m_next = next ? next : m_previous;
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = m_outer;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // The texts in order.
    QStringList messages() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList texts;
        for (const auto &m : m_messages)
            texts.append(m.second);
        return texts;
    }

    // The texts in order after their level: "D: ", "I: ", "W: ", "C: " or "F: ".
    QStringList messagesWithLevel() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList texts;
        for (const auto &m : m_messages)
            texts.append(QLatin1Char(level(m.first)) + QStringLiteral(": ") + m.second);
        return texts;
    }

    // How many messages hold `part`.
    int count(const QString &part) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const auto &m : m_messages)
            n += m.second.contains(part) ? 1 : 0;
        return n;
    }

    // How many messages of this level hold `part`.
    int count(QtMsgType type, const QString &part) const
    {
        QMutexLocker lock(&m_mutex);
        int n = 0;
        for (const auto &m : m_messages)
            n += m.first == type && m.second.contains(part) ? 1 : 0;
        return n;
    }

    bool isEmpty() const
    {
        QMutexLocker lock(&m_mutex);
        return m_messages.isEmpty();
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_messages.clear();
    }

private:
    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }

    static char level(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg:
            return 'D';
        case QtInfoMsg:
            return 'I';
        case QtWarningMsg:
            return 'W';
        case QtCriticalMsg:
            return 'C';
        case QtFatalMsg:
            return 'F';
        }
        return '?';
    }

    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        MessageCapture *self = current();
        if (!self)
            return;
        {
            QMutexLocker lock(&self->m_mutex);
            self->m_messages.append({type, text});
        }
        if (self->m_next && (self->m_passing == PassAll || (self->m_passing == PassProblems && type != QtDebugMsg)))
            self->m_next(type, context, text);
    }

    Passing m_passing;
    MessageCapture *m_outer;
    QtMessageHandler m_previous = nullptr;
    QtMessageHandler m_next = nullptr;
    mutable QMutex m_mutex;
    QList<QPair<QtMsgType, QString>> m_messages;
};

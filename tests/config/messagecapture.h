/*
 * Swaps Qt's process-wide message handler for one that appends to a list, and puts the previous
 * handler back on destruction. The handler is a static function without an object argument, so it
 * finds the live capture through one static pointer; captures therefore must not overlap.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every log message while it lives, optionally with its level ("D: ", "W: ").
class MessageCapture
{
public:
    explicit MessageCapture(bool withLevel = false)
    {
        target() = this;
        m_withLevel = withLevel;
        m_previous = qInstallMessageHandler(capture);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        target() = nullptr;
    }
    const QStringList &messages() const { return m_messages; }

private:
    static MessageCapture *&target()
    {
        static MessageCapture *current = nullptr;
        return current;
    }
    static void capture(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        MessageCapture *self = target();
        if (!self)
            return;
        if (!self->m_withLevel) {
            self->m_messages.append(message);
            return;
        }
        // An info message "x" becomes "other: x", as would a critical one.
        const char *level = type == QtDebugMsg ? "D" : type == QtWarningMsg ? "W" : "other";
        self->m_messages.append(QString::fromLatin1(level) + QStringLiteral(": ") + message);
    }

    QStringList m_messages;
    bool m_withLevel = false;
    QtMessageHandler m_previous = nullptr;
};

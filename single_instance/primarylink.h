#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

#include "single_instance/handshakereader.h"

class QLocalSocket;

// A later start's connection to the registered primary's server.
class PrimaryLink
{
public:
    // What one attempt to reach the registered primary found.
    enum class Reach { Connected, Gone, Busy, Foreign };

    PrimaryLink(const QString &serverPath, const QByteArray &serverName);
    ~PrimaryLink();
    Q_DISABLE_COPY(PrimaryLink)

    // Whether the primary registered as `pid` is there; a connection it finds is kept.
    Reach reach(qint64 pid);
    void setInstanceNumber(quint32 number) { m_instanceNumber = number; }
    // Connects when not connected and introduces this instance as `kind`.
    bool open(int timeoutMs, HandshakeReader::Kind kind);
    // Hands bytes over, retrying until the primary confirms them or the time is up.
    bool send(const QByteArray &message, int timeoutMs);

private:
    Reach connectOnce();
    QString deliver(const QByteArray &message, int timeoutMs);

    std::unique_ptr<QLocalSocket> m_socket;
    QString m_serverPath;
    QByteArray m_serverName;
    // Why the last connection attempt failed.
    QString m_error;
    quint32 m_instanceNumber = 0;
    HandshakeReader::Kind m_kind = HandshakeReader::MessageChannel;
    bool m_handshakeSent = false;
};

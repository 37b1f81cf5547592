#pragma once

#include <QHostAddress>
#include <QString>

// Where a multicast source is received: a group and port and, for source-specific
// multicast, the one sender it may come from. Links come from any web page, so only
// literal addresses are taken, never names.
class MulticastEndpoint
{
public:
    // "G:P", "S@G:P", "[G6]:P", "S@[G6]:P" or "[S6]@[G6]:P".
    static MulticastEndpoint fromText(const QString &text);
    // The group as a URL's host, and the source as the text before "@" (S@G), if any.
    static MulticastEndpoint fromParts(const QString &source, const QString &group, int port);
    // A source's host as the launch URL keeps it: "G", or "S@G" for one sender.
    static MulticastEndpoint fromHost(const QString &host, int port);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    bool isSourceSpecific() const { return !m_source.isNull(); }
    QHostAddress group() const { return m_group; }
    QHostAddress source() const { return m_source; }
    quint16 port() const { return m_port; }
    bool isIPv6() const { return m_group.protocol() == QAbstractSocket::IPv6Protocol; }
    // As a user would write it again: "S@G:P" with IPv6 addresses in brackets.
    QString text() const;
    // The host part fromHost() reads back: "S@G", the source bracketed when it is IPv6.
    QString hostText() const;

private:
    QHostAddress m_group;
    QHostAddress m_source;
    quint16 m_port = 0;
    QString m_error;
};

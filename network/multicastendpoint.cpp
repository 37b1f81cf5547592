/*
 * Turns the spellings of a multicast address into one checked endpoint and writes it back as text.
 * fromText() and fromHost() only cut their input into source, group and port; fromParts() checks
 * the pieces, and the first test that fails sets the error on which isValid() rests. A failed
 * endpoint holds no addresses and port 0, and gives a null string as its text.
 */
#include "network/multicastendpoint.h"

#include <QRegularExpression>

namespace {
// Empty when `text` is a literal address, with or without brackets; else why it is not.
// Anything with a scope, a name or other characters is refused, and IPv4 only in four
// decimal numbers: the C library reads "010.020.0.5" as octal (8.16.0.5) and "10.1" as
// 10.0.0.1, which no one writing a link means.
QString readLiteral(QString text, QHostAddress *address)
{
    // Both brackets must be there: a single one stays in the text and fails the character test
    // below.
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    static const QRegularExpression addressChars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    static const QRegularExpression fourDecimals(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"));
    if (!addressChars.match(text).hasMatch())
        return QStringLiteral("is not an address");
    if (!text.contains(QLatin1Char(':')) && !fourDecimals.match(text).hasMatch())
        return QStringLiteral("is not four decimal numbers without leading zeros");
    if (!address->setAddress(text))
        return QStringLiteral("is not an address");
    return QString();
}

QString bracketed(const QHostAddress &address)
{
    const QString text = address.toString();
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + text + QLatin1Char(']') : text;
}
} // namespace

MulticastEndpoint MulticastEndpoint::fromParts(const QString &source, const QString &group, int port)
{
    // The order of the tests matters: the multicast test needs the parsed group, and the
    // comparison of protocols needs both addresses parsed.
    MulticastEndpoint endpoint;
    QString problem;
    if (group.isEmpty()) {
        endpoint.m_error = QStringLiteral("no group");
    } else if (!(problem = readLiteral(group, &endpoint.m_group)).isEmpty()) {
        endpoint.m_error = QStringLiteral("the group %1 %2").arg(group, problem);
    } else if (!endpoint.m_group.isMulticast()) {
        endpoint.m_error = QStringLiteral("%1 is not a multicast group").arg(group);
    } else if (port < 0 || port > 65535) {
        endpoint.m_error = QStringLiteral("no valid port");
    } else if (!source.isNull() && !(problem = readLiteral(source, &endpoint.m_source)).isEmpty()) {
        // A null source means any sender. One that is empty but not null was asked for, so
        // readLiteral() sees it and refuses it.
        endpoint.m_error = QStringLiteral("the source %1 %2").arg(source, problem);
    } else if (!source.isNull()
               && (endpoint.m_source.protocol() != endpoint.m_group.protocol() || endpoint.m_source.isMulticast())) {
        endpoint.m_error = QStringLiteral("the source %1 cannot send to %2").arg(source, group);
    } else if (!source.isNull()
               && (endpoint.m_source == QHostAddress::AnyIPv4 || endpoint.m_source == QHostAddress::AnyIPv6
                   || endpoint.m_source == QHostAddress::Broadcast)) {
        // The unspecified and the broadcast address are no one sender a group could be limited to.
        endpoint.m_error = QStringLiteral("the source %1 is not one sender's address").arg(source);
    }
    if (!endpoint.m_error.isEmpty()) {
        // A later test may fail after the addresses were filled in, and isSourceSpecific() looks
        // only at the address, not at the error.
        endpoint.m_group.clear();
        endpoint.m_source.clear();
        return endpoint;
    }
    endpoint.m_port = quint16(port);
    return endpoint;
}

MulticastEndpoint MulticastEndpoint::fromText(const QString &text)
{
    const int at = text.lastIndexOf(QLatin1Char('@'));
    const QString source = at < 0 ? QString() : text.left(at);
    const QString rest = text.mid(at + 1);
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    // Catches a bracketed group without a port: in "[ff3e::1]" the last colon is inside the
    // address, and the part before it, "[ff3e:", does not end in a bracket.
    if (colon < 0 || (rest.startsWith(QLatin1Char('[')) && !rest.left(colon).endsWith(QLatin1Char(']')))) {
        MulticastEndpoint endpoint;
        endpoint.m_error = QStringLiteral("needs group:port");
        return endpoint;
    }
    bool ok = false;
    const int port = rest.mid(colon + 1).toInt(&ok, 10);
    // Text that is no number becomes -1, which fromParts() refuses as out of range.
    return fromParts(at < 0 ? QString() : source, rest.left(colon), ok ? port : -1);
}

MulticastEndpoint MulticastEndpoint::fromHost(const QString &host, int port)
{
    const int at = host.lastIndexOf(QLatin1Char('@'));
    return fromParts(at < 0 ? QString() : host.left(at), host.mid(at + 1), port);
}

QString MulticastEndpoint::hostText() const
{
    if (!isValid())
        return QString();
    // No port follows, so the group needs no brackets; readLiteral() takes it either way.
    return isSourceSpecific() ? bracketed(m_source) + QLatin1Char('@') + m_group.toString() : m_group.toString();
}

QString MulticastEndpoint::text() const
{
    if (!isValid())
        return QString();
    const QString group = bracketed(m_group) + QLatin1Char(':') + QString::number(m_port);
    return isSourceSpecific() ? bracketed(m_source) + QLatin1Char('@') + group : group;
}

/*
 * Sorts protocol words into pipeline kinds and checks and shortens web addresses, with one scheme
 * test behind both.
 */
#include "core/hostportsettings.h"

#include <QUrl>

// The multicast words match by exact case but web schemes do not: "FEC" is Refused, while "HTTPS"
// is Web.
HostPortSettings::Kind HostPortSettings::kindOf(const QString &protocol)
{
    if (protocol == QLatin1String("fec"))
        return Kind::Fec;
    if (protocol == QLatin1String("rtp") || protocol == QLatin1String("passthrough")
        || protocol == QLatin1String("udp"))
        return Kind::Passthrough;
    if (isWebScheme(protocol))
        return Kind::Web;
    return Kind::Refused;
}

bool HostPortSettings::isWebScheme(const QString &scheme)
{
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool HostPortSettings::isWebAddress(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && isWebScheme(url.scheme());
}

QString HostPortSettings::shownWebAddress(const QString &address)
{
    // The scheme, host, port and path remain.
    return QUrl(address).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

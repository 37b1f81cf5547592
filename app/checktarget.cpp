#include "app/checktarget.h"

#include <QNetworkInterface>
#include <QUrl>

#include "app/launchurl.h"
#include "app/tamsoapp.h"
#include "platform/platform.h"

namespace {
// The FEC source's four ports from its base, in the order the FEC pipeline joins them.
const char *const fecRoles[] = {"video RTP", "video RTCP", "audio RTP", "audio RTCP"};
const int lastFecBasePort = 65535 - 3;
} // namespace

QString CheckTarget::interfaceOfLink(const LaunchUrl &launch)
{
    QString name = qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE");
    for (const auto &action : launch.actions) {
        if (action.first == LaunchUrl::Action::MulticastIface)
            name = chooseMulticastInterface(action.second, Platform::interfacePlatformWord());
    }
    return name;
}

QList<CheckTarget> CheckTarget::fromLaunchUrl(const LaunchUrl &launch)
{
    const QString interfaceName = interfaceOfLink(launch);
    QList<CheckTarget> targets;
    for (const HostPortSettings &source : launch.sources)
        targets.append(fromSource(source, interfaceName));
    return targets;
}

CheckTarget CheckTarget::fromSourceUrl(const QString &sourceUrl, const QString &interfaceName)
{
    // Read through the link parser, as a failoverUrl, so it takes every form a link may write.
    QUrl link(QStringLiteral("tamso://play"));
    link.setQuery(QStringLiteral("failoverUrl=") + QString::fromLatin1(QUrl::toPercentEncoding(sourceUrl)));
    const LaunchUrl launch = LaunchUrl::parse(link, 5.0);
    if (launch.sources.size() == 1)
        return fromSource(launch.sources.first(), interfaceName);
    CheckTarget target;
    target.text = sourceUrl;
    target.problem = QStringLiteral("it is no source a link can name");
    return target;
}

CheckTarget CheckTarget::fromSource(const HostPortSettings &source, const QString &interfaceName)
{
    CheckTarget target;
    target.kind = source.kind();
    target.protocol = source.protocol;
    if (target.kind == HostPortSettings::Kind::Web) {
        target.text = HostPortSettings::shownWebAddress(source.host);
        return target;
    }
    const MulticastEndpoint base = MulticastEndpoint::fromHost(source.host, source.port);
    target.text = base.isValid() ? QStringLiteral("%1://%2").arg(source.protocol, base.text())
                                 : QStringLiteral("%1://%2:%3").arg(source.protocol, source.host).arg(source.port);
    if (target.kind == HostPortSettings::Kind::Refused) {
        target.problem = QStringLiteral("the viewer plays no source of the scheme \"%1\"").arg(source.protocol);
        return target;
    }
    if (source.host.isEmpty()) {
        if (!source.written.isEmpty())
            target.text = source.written;
        target.problem = source.refusal.isEmpty() ? QStringLiteral("the link's source is refused") : source.refusal;
        return target;
    }
    if (!base.isValid()) {
        target.problem = base.error();
        return target;
    }
    // The viewer refuses a FEC source on a card this computer lacks and joins the others on
    // the system's choice; either way the link or tamso.ini names the wrong card, so it is said.
    if (!interfaceName.isEmpty() && !QNetworkInterface::interfaceFromName(interfaceName).isValid()) {
        target.problem = QStringLiteral("there is no network interface %1").arg(interfaceName);
        return target;
    }
    if (target.kind == HostPortSettings::Kind::Fec) {
        if (source.port > lastFecBasePort) {
            target.problem = QStringLiteral("the port %1 and the three after it are not all ports").arg(source.port);
            return target;
        }
        // The FEC pipeline joins all four on the interface it is given.
        target.interfaceName = interfaceName;
        for (int i = 0; i < 4; ++i)
            target.ports.append(
                {MulticastEndpoint::fromHost(source.host, source.port + i), QString::fromLatin1(fecRoles[i])});
        return target;
    }
    // The passthrough pipeline names the interface only for one-sender and IPv6 joins.
    if (base.isSourceSpecific() || base.isIPv6())
        target.interfaceName = interfaceName;
    target.ports.append({base, QString()});
    return target;
}

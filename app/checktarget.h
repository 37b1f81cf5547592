#pragma once

#include <QList>
#include <QString>

#include "core/hostportsettings.h"
#include "network/multicastendpoint.h"

class LaunchUrl;

// One source of a link as the reachability check and the trace window receive it: the
// ports the viewer would join for it and the interface it would join them on.
class CheckTarget
{
public:
    struct Port
    {
        MulticastEndpoint endpoint;
        QString role; // "video RTP" and the like; empty for a source of one port
    };

    // The viewer's interface for this link: TAMSO_MULTICAST_INTERFACE, or the link's own
    // interface key, which the viewer puts there.
    static QString interfaceOfLink(const LaunchUrl &launch);
    // Every source of the link in its order, the web ones (not checked) included.
    static QList<CheckTarget> fromLaunchUrl(const LaunchUrl &launch);
    // One source as a link's failoverUrl writes it: "fec://239.255.0.1:6000" and the like.
    static CheckTarget fromSourceUrl(const QString &sourceUrl, const QString &interfaceName);
    static CheckTarget fromSource(const HostPortSettings &source, const QString &interfaceName);

    // As the link writes it; a web address without its query, which may hold a viewer's token.
    QString text;
    // The link's word for it: "fec", "rtp", "https" ...
    QString protocol;
    HostPortSettings::Kind kind = HostPortSettings::Kind::Refused;
    QList<Port> ports;
    // Empty: the system chooses.
    QString interfaceName;
    // Why the source cannot be joined at all; empty when its ports can be tried.
    QString problem;

    bool isMulticast() const
    {
        return kind == HostPortSettings::Kind::Fec || kind == HostPortSettings::Kind::Passthrough;
    }
};

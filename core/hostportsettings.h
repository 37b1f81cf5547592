#pragma once

#include <QString>

class QUrl;

// One media source of a launch URL.
struct HostPortSettings
{
    // Which pipeline plays a source, by its protocol word.
    enum class Kind {
        Fec, // "fec", exactly
        Passthrough, // "rtp", "passthrough", "udp"
        Web, // http or https in any case; `host` is the whole address
        Refused, // anything else
    };

    QString host;
    int port = -1;
    double timeoutSeconds = 5.0;
    QString protocol;
    // A source the link named but that was refused keeps no host (nothing may play it);
    // these say what the link wrote and why it was refused, for whoever reports it.
    QString written = QString();
    QString refusal = QString();

    Kind kind() const { return kindOf(protocol); }
    bool isMulticast() const { return kind() == Kind::Fec || kind() == Kind::Passthrough; }
    // The same source: the time-out does not tell sources apart.
    bool sameSource(const HostPortSettings &other) const
    {
        return host == other.host && port == other.port && protocol == other.protocol;
    }

    static Kind kindOf(const QString &protocol);
    // http or https, in any case: also what a web stream may fetch inside itself.
    static bool isWebScheme(const QString &scheme);
    // The only web addresses played or fetched: http and https with a host. Anything
    // else (gst-pipeline:, file:, fd:, v4l2:, smb: ...) could make a media stack run or
    // read whatever a link names.
    static bool isWebAddress(const QUrl &url);
    // A web address as the status line, the records and the check show it: without the
    // user, the query or the fragment, which may carry a viewer's secret.
    static QString shownWebAddress(const QString &address);
};

#include "app/launchurl.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QUrlQuery>

#include "network/multicastendpoint.h"

namespace {
const char *const displaySettingKeys[] = {"ccUrl",   "qaUrl", "skin", "logo", "headerColor", "ignoreCertificateErrors",
                                          "captions"};
const char *const controlKeys[] = {"globalUrl",
                                   "failoverUrl",
                                   "trace",
                                   "timeout",
                                   "perfLog",
                                   "appLog",
                                   "gstLog",
                                   "webinar_id",
                                   "multicastIface",
                                   "failureMessageUrl",
                                   "maximumFailureCount",
                                   "programNumber",
                                   "audioLanguage"};

template <size_t N>
bool listed(const char *const (&keys)[N], const QString &key)
{
    for (const char *known : keys) {
        if (key == QLatin1String(known))
            return true;
    }
    return false;
}

const QPair<const char *, LaunchUrl::Action> actionKeys[] = {
    {"perfLog", LaunchUrl::Action::PerfLog},
    {"appLog", LaunchUrl::Action::AppLog},
    {"gstLog", LaunchUrl::Action::GstLog},
    {"webinar_id", LaunchUrl::Action::WebinarId},
    {"multicastIface", LaunchUrl::Action::MulticastIface},
    {"trace", LaunchUrl::Action::Trace},
    {"failureMessageUrl", LaunchUrl::Action::FailureMessageUrl},
    {"maximumFailureCount", LaunchUrl::Action::MaximumFailureCount},
    {"programNumber", LaunchUrl::Action::ProgramNumber},
    {"audioLanguage", LaunchUrl::Action::AudioLanguage},
};

bool isPipelineScheme(const QString &scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp") || scheme == QLatin1String("passthrough")
        || scheme == QLatin1String("udp");
}

// The host as the link wrote it. QUrl rewrites numbers it reads as IPv4 ("0351.0377.1.1" and
// "4026466561" both become a group), so only the written text shows what was meant.
QString writtenHost(const QString &value)
{
    const int scheme = value.indexOf(QLatin1String("://"));
    QString authority = value.mid(scheme < 0 ? 0 : scheme + 3);
    static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
    const int end = authority.indexOf(pathStart);
    if (end >= 0)
        authority.truncate(end);
    QString host = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && !host.mid(colon).contains(QLatin1Char(']')))
        host.truncate(colon);
    return QUrl::fromPercentEncoding(host.toUtf8());
}

// A multicast source; a user part ("S@G:P") is the one sender of a source-specific group.
// Both are literal addresses then: the host reaches the pipeline. Without a sender, a host
// written as an address must be a group (a unicast one would open a port to anyone); names go
// on to the pipeline's own checks. A refused source becomes an entry that cannot play.
HostPortSettings multicastEntry(const QUrl &source, const QString &value, double timeoutSeconds)
{
    const auto refused = [&](const QString &reason) {
        return HostPortSettings {QString(), -1, timeoutSeconds, source.scheme(), value, reason};
    };
    if (!source.isValid()) {
        qWarning() << "Refusing the source " << value << ": " << source.errorString();
        return refused(source.errorString());
    }
    const QString host = source.host(QUrl::FullyDecoded);
    // userInfo() refuses to decode fully; an IPv6 source splits into user and password.
    const QString sender = QUrl::fromPercentEncoding(source.userInfo(QUrl::FullyEncoded).toUtf8());
    if (sender.isEmpty() && QHostAddress().setAddress(host)) {
        const MulticastEndpoint group = MulticastEndpoint::fromParts(QString(), writtenHost(value),
                                                                     qMax(source.port(), 0));
        if (!group.isValid()) {
            qWarning() << "Refusing the source " << value << ": " << group.error();
            return refused(group.error());
        }
    }
    if (sender.isEmpty())
        return {host, source.port(), timeoutSeconds, source.scheme()};
    const MulticastEndpoint endpoint = MulticastEndpoint::fromParts(sender, writtenHost(value), source.port());
    if (!endpoint.isValid()) {
        qWarning() << "Refusing the source-specific source " << value << ": " << endpoint.error();
        return refused(endpoint.error());
    }
    return {endpoint.hostText(), endpoint.port(), timeoutSeconds, source.scheme()};
}

// The group of an accepted multicast entry ("S@G" for a source-specific one).
QHostAddress groupOf(const HostPortSettings &entry)
{
    QString group = entry.host.section(QLatin1Char('@'), -1);
    if (group.startsWith(QLatin1Char('[')) && group.endsWith(QLatin1Char(']')))
        group = group.mid(1, group.size() - 2);
    return QHostAddress(group);
}

// A multicast entry outside the site's ranges becomes one that cannot play. A host name
// is refused too: the range of the group it stands for is not known here.
HostPortSettings withinPolicy(const HostPortSettings &entry, const QString &value, const SitePolicy &policy)
{
    if (entry.host.isEmpty() || !policy.restrictsMulticast() || policy.allowsGroup(groupOf(entry)))
        return entry;
    qWarning().noquote() << "Refusing the source" << value
                         << "from the link: its group is outside the multicast ranges of the site policy";
    return {QString(),      -1,    entry.timeoutSeconds,
            entry.protocol, value, QStringLiteral("its group is outside the multicast ranges of the site policy")};
}

// Trace mode joins the group of "group:port" ("[group]:port" for IPv6).
bool traceWithinPolicy(const QString &value, const SitePolicy &policy)
{
    QString group = value.left(value.lastIndexOf(QLatin1Char(':')));
    if (group.startsWith(QLatin1Char('[')) && group.endsWith(QLatin1Char(']')))
        group = group.mid(1, group.size() - 2);
    if (!policy.restrictsMulticast() || policy.allowsGroup(QHostAddress(group)))
        return true;
    qWarning().noquote()
        << "Refusing trace from the link: its group is outside the multicast ranges of the site policy";
    return false;
}

// Panel pages and the failure page: the keys whose value the window opens as a page.
bool namesPage(const QString &key)
{
    const QString name = key.section(QLatin1Char(':'), 0, 0);
    return name == QLatin1String("qaUrl") || name == QLatin1String("ccUrl")
        || key == QLatin1String("failureMessageUrl");
}

bool allowedWebAddress(const SitePolicy &policy, const QString &key, const QString &value)
{
    QString reason;
    if (policy.allowsWebAddress(value, &reason))
        return true;
    qWarning().noquote() << "Refusing" << key << "from the link:" << reason;
    return false;
}

// A web stream's source is the whole address; a refused one stays in the list as a source
// that cannot play, so the walk counts it and the status line says so.
HostPortSettings webEntry(const QUrl &source, bool allowed, double timeoutSeconds)
{
    const QString scheme = source.scheme().toLower();
    if (!allowed)
        return {QString(), -1, timeoutSeconds, scheme};
    return {source.toString(QUrl::FullyEncoded), source.port(scheme == QLatin1String("https") ? 443 : 80),
            timeoutSeconds, scheme};
}

} // namespace

bool LaunchUrl::isDisplaySettingKey(const QString &key)
{
    return listed(displaySettingKeys, key.section(QLatin1Char(':'), 0, 0));
}

bool LaunchUrl::isControlKey(const QString &key)
{
    return listed(controlKeys, key);
}

LaunchUrl LaunchUrl::parse(const QUrl &url, double timeoutSeconds, const SitePolicy &policy)
{
    LaunchUrl result;
    result.timeoutSeconds = timeoutSeconds;
    if (!url.hasQuery())
        return result;
    result.hasQuery = true;

    const QUrlQuery query(url.query());
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    qDebug() << "Query url items: " << items;

    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
        qInfo() << "Processing: " << key << " -> " << value;

        if (!isDisplaySettingKey(key) && !isControlKey(key)) {
            result.refusedKeys.append(key);
            continue;
        }
        if (policy.fixesLinkKey(key)) {
            result.lockedKeys.append(key);
            continue;
        }
        // An empty page clears the panel; anything else must be on an allowed host.
        if (namesPage(key) && !value.isEmpty() && !allowedWebAddress(policy, key, value))
            continue;
        if (key == QLatin1String("trace") && !traceWithinPolicy(value, policy))
            continue;
        result.properties.append(item);

        if (key == QLatin1String("globalUrl")) {
            result.hasGlobalUrl = true;
            const QUrl source(value, QUrl::TolerantMode);
            if (isPipelineScheme(source.scheme())) {
                result.sources.append(
                    withinPolicy(multicastEntry(source, value, result.timeoutSeconds), value, policy));
            } else if (HostPortSettings::isWebAddress(source)) {
                result.sources.append(webEntry(source, allowedWebAddress(policy, key, value), result.timeoutSeconds));
            } else {
                qWarning() << "Refusing globalUrl with the scheme " << source.scheme()
                           << ": the player takes only http and https addresses";
            }
        } else if (key == QLatin1String("failoverUrl")) {
            const QUrl source(value, QUrl::TolerantMode);
            const QString host = source.host(QUrl::FullyDecoded);
            const QString scheme = source.scheme().toLower();
            if (HostPortSettings::isWebAddress(source)) {
                result.sources.append(webEntry(source, allowedWebAddress(policy, key, value), result.timeoutSeconds));
            } else if (!scheme.isEmpty() && !isPipelineScheme(scheme) && !HostPortSettings::isWebScheme(scheme)) {
                qWarning() << "Refusing failoverUrl with the scheme " << scheme
                           << ": a failover is a multicast source or an http or https stream";
                // A source that cannot play, so the walk counts it as a failure.
                result.sources.append({QString(), -1, result.timeoutSeconds, scheme});
            } else if (!host.isEmpty() && source.port() >= 0) {
                result.sources.append(
                    withinPolicy(multicastEntry(source, value, result.timeoutSeconds), value, policy));
            } else {
                qWarning() << "failoverUrl arg not recognized format: " << value;
            }
        } else if (key == QLatin1String("timeout")) {
            bool ok = false;
            result.timeoutSeconds = value.toDouble(&ok);
            if (ok) {
                result.hasValidTimeout = true;
                result.validTimeoutSeconds = result.timeoutSeconds;
                for (HostPortSettings &entry : result.sources)
                    entry.timeoutSeconds = result.timeoutSeconds;
            } else {
                qWarning() << "Bad timeout parameter: " << value << " - must be double, seconds.";
            }
        } else {
            for (const auto &known : actionKeys) {
                if (key == QLatin1String(known.first))
                    result.actions.append({known.second, value});
            }
        }
    }
    return result;
}

/*
 * Turns a source, or the wish for a test pattern, into a built pipeline helper with its time-out
 * in milliseconds, or into a refusal with a reason. create() chooses a path by the source's kind;
 * the passthrough, FEC and web paths check their values first and construct a helper only when
 * these pass. Accepted helpers then go through finish(), which builds them, and rejections through
 * refuse(), so callers get the same Built either way. The passthrough time-out comes from the
 * environment at each call, and web streams share it.
 */
#include "pipelines/variantfactory.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "network/multicastendpoint.h"
#include "pipelines/passthroughhelper.h"
#include "pipelines/sourcelist.h"
#include "pipelines/testpatternhelper.h"
#include "pipelines/ulpfechelper.h"
#include "pipelines/webstreamhelper.h"

namespace {
// Nanoseconds, as text for the pipeline description. It is the same 5 s as defaultTimeoutMs (5000
// * 1000000), so the two must change together.
const char *const defaultPassthroughTimeout = "5000000000";
const int defaultTimeoutMs = 5000;
const qint64 nanosecondsPerMillisecond = 1000000;
const double nanosecondsPerSecond = 1e9;
// A FEC source uses its base port and the three after it.
const int lastFecBasePort = 65535 - 3;
// Below this the FEC time-out is raised: a time-out of 0 would switch it off.
const quint64 minimumFecTimeoutSeconds = 1;

QString unbuildable()
{
    return QStringLiteral("the link's address is not a group and port this viewer plays");
}

// The FEC source's time-out in whole seconds, at least one; nonsense (negative, NaN,
// beyond 64 bits of nanoseconds) must not reach the integer conversion.
quint64 fecTimeoutSeconds(double seconds)
{
    // About 18446744073.7 s, the longest time whose nanoseconds still fit 64 bits.
    const double limit = double(std::numeric_limits<quint64>::max()) / nanosecondsPerSecond;
    // Written as a negation because every comparison with NaN is false: NaN, -3 and 0.5 all end up
    // here and give 1.
    if (!(seconds >= minimumFecTimeoutSeconds))
        return minimumFecTimeoutSeconds;
    // A whole second below the limit, so 1e12 gives 18446744072, and multiplying that by 1e9 later
    // still fits.
    if (seconds >= limit)
        return quint64(limit) - 1;
    return quint64(seconds);
}

int passthroughTimeoutMs()
{
    // A variable that is set counts even when it is empty or no number: atoi then gives 0, not the
    // default.
    if (qEnvironmentVariableIsSet("TAMSO_PASSTHROUGH_TIMEOUT_MS"))
        return std::atoi(qgetenv("TAMSO_PASSTHROUGH_TIMEOUT_MS").constData());
    return defaultTimeoutMs;
}

QString passthroughTimeoutText()
{
    if (qEnvironmentVariableIsSet("TAMSO_PASSTHROUGH_TIMEOUT_MS")) {
        // Widened before multiplying: 5000 ms is 5000000000 ns, more than a 32-bit int holds. A
        // negative setting keeps its minus sign here and is turned away by isDigits().
        const QString text = QString::number(qint64(passthroughTimeoutMs()) * nanosecondsPerMillisecond);
        qDebug() << "Using environment passthrough timeout (in nanoseconds): " << text;
        return text;
    }
    const QString text = QString::fromLatin1(defaultPassthroughTimeout);
    qDebug() << "Using default passthrough timeout: " << text;
    return text;
}

// The passthrough description is text, so only values that cannot add to it are let in:
// an IP address or a plain host name, a port number, a time-out in digits.
bool isSafeHost(const QString &host)
{
    // Dotted IPv4 addresses match this pattern too, so only hosts with a colon depend on the IPv6
    // check below.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (plainName.match(host).hasMatch())
        return true;
    // IPv6 literals; a scope suffix ("%name") is not let through.
    static const QRegularExpression ipv6Chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    QHostAddress address;
    // The characters are checked before parsing because setAddress() would accept a scope suffix.
    // Parsing then rejects texts such as ":::" that have the right characters but are no address.
    return ipv6Chars.match(host).hasMatch() && address.setAddress(host)
        && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isSafePort(int port)
{
    return port >= 0 && port <= 65535;
}

bool isDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}
} // namespace

VariantFactory::VariantFactory(JsonLogger *jsonLogger)
    : m_jsonLogger(jsonLogger)
{
}

int VariantFactory::timeoutMs(const HostPortSettings &source)
{
    // The minimum is taken in 64 bits, before narrowing to int: 3000000 s would be 3000000000 ms
    // and is held at 2147483647. Fractions are already cut off, so 2.5 s gives 2000.
    if (source.kind() == HostPortSettings::Kind::Fec)
        return int(std::min<quint64>(fecTimeoutSeconds(source.timeoutSeconds) * 1000, std::numeric_limits<int>::max()));
    return passthroughTimeoutMs();
}

VariantFactory::Built VariantFactory::create(const HostPortSettings *source, bool testPattern,
                                             const QString &webinarId) const
{
    // The test pattern is used only when there is no source; a given source wins over the flag.
    if (!source) {
        if (testPattern)
            return finish(std::make_unique<TestPatternHelper>(), defaultTimeoutMs);
        qInfo() << "No pipeline can be started";
        return refuse(unbuildable());
    }
    switch (source->kind()) {
    case HostPortSettings::Kind::Fec:
        return fec(*source, webinarId);
    case HostPortSettings::Kind::Web:
        return web(*source);
    case HostPortSettings::Kind::Refused:
        qWarning() << "Refusing the source" << SourceList::text(*source)
                   << ": only multicast sources and http or https streams are played";
        return refuse(QStringLiteral("only multicast sources and http or https streams are played"));
    case HostPortSettings::Kind::Passthrough:
        break;
    }
    // The same setting in two units: 2000 in the environment gives "2000000000" for the
    // description and 2000 for the caller.
    const QString timeoutText = passthroughTimeoutText();
    qInfo() << "Creating passthrough pipeline";
    return passthrough(source->host, source->port, timeoutText, passthroughTimeoutMs());
}

VariantFactory::Built VariantFactory::passthrough(const QString &host, int port, const QString &timeoutText,
                                                  int timeoutMs)
{
    // The override is the user's own description, taken as it stands.
    if (!PassthroughHelper::isOverridden()) {
        const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(host, port);
        if (host.contains(QLatin1Char('@')) && !endpoint.isValid()) {
            qWarning() << "Refusing to build a pipeline for the source " << host << ": " << endpoint.error();
            return refuse(unbuildable());
        }
        // A source-specific host contains "@", which isSafeHost() never lets through, so a valid
        // endpoint stands in for that check.
        if (!endpoint.isSourceSpecific() && !isSafeHost(host)) {
            qWarning() << "Refusing to build a pipeline for the source host " << host;
            return refuse(unbuildable());
        }
        if (!isSafePort(port)) {
            qWarning() << "Refusing to build a pipeline for the source port " << port;
            return refuse(unbuildable());
        }
        if (!isDigits(timeoutText)) {
            qWarning() << "Refusing to build a pipeline with the time-out " << timeoutText;
            return refuse(unbuildable());
        }
    }
    return finish(std::make_unique<PassthroughHelper>(host, port, timeoutText), timeoutMs);
}

VariantFactory::Built VariantFactory::fec(const HostPortSettings &source, const QString &webinarId) const
{
    // 65532 is the last base port that fits, using 65532 to 65535.
    if (source.port > lastFecBasePort) {
        qWarning() << "Refusing to build a pipeline for the FEC base port " << source.port
                   << ": the source needs it and the three ports after it";
        return refuse(QStringLiteral("the port %1 and the three after it are not all ports").arg(source.port));
    }
    // A card named in the link that this computer does not have (eth0 where the card is
    // enp3s0) would otherwise be ignored without a word.
    const QString iface = qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE");
    if (!iface.isEmpty() && !QNetworkInterface::interfaceFromName(iface).isValid()) {
        qWarning() << "There is no network interface" << iface << "to receive" << SourceList::text(source) << "on";
        // It may come up later (a VPN, a docking station).
        return refuse(QStringLiteral("there is no network interface %1").arg(iface), false);
    }
    const quint64 seconds = fecTimeoutSeconds(source.timeoutSeconds);
    qInfo() << "Creating ULP FEC pipeline" << source.host << ":" << source.port << " timeout " << seconds;
    // The class name is needed: the new variable already hides the method of the same name in its
    // own initialiser.
    const int timeoutMs = VariantFactory::timeoutMs(source);
    const quint64 timeoutNs = quint64(double(seconds) * nanosecondsPerSecond);
    // The two zeros are the audio and video drop probabilities.
    return finish(std::make_unique<UlpFecHelper>(source.host, source.port, timeoutNs, m_jsonLogger, webinarId, 0, 0),
                  timeoutMs);
}

VariantFactory::Built VariantFactory::web(const HostPortSettings &source)
{
    // For a web source the host field holds the whole address, not just a host name.
    const QUrl url(source.host);
    if (!HostPortSettings::isWebAddress(url)) {
        qWarning() << "Refusing the web stream" << url.toDisplayString()
                   << ": only http and https addresses with a host are played";
        return refuse(unbuildable());
    }
    // Read once, so the helper and the caller work with the same time-out.
    const int timeoutMs = passthroughTimeoutMs();
    return finish(std::make_unique<WebStreamHelper>(url, timeoutMs), timeoutMs);
}

VariantFactory::Built VariantFactory::finish(std::unique_ptr<PipelineHelper> variant, int timeoutMs)
{
    // On failure the helper is destroyed on return, so a caller never receives one that was not
    // built.
    if (!variant->build())
        return refuse(QStringLiteral("its pipeline could not be built (the log has the details)"), false);
    Built built;
    built.variant = std::move(variant);
    built.timeoutMs = timeoutMs;
    return built;
}

VariantFactory::Built VariantFactory::refuse(const QString &reason, bool permanent)
{
    Built built;
    built.permanent = permanent;
    // Filled in for refusals too, whatever time-out the source asked for.
    built.timeoutMs = defaultTimeoutMs;
    built.refusal = reason;
    return built;
}

/*
 * Checks from the command line, without a window, whether the multicast sources of a launch link
 * deliver packets. run() parses the arguments, reads the ini file, lets start() create one
 * listener for each target of the link, and then runs the event loop for the requested seconds.
 * Afterwards the listeners' port counts are summed through Totals into a text or JSON report on
 * standard output. status() judges the same counts, and its value is both printed in the report
 * and returned as the exit status.
 */
#include "app/reachabilitycheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/checktarget.h"
#include "app/inifileloader.h"
#include "app/launchurl.h"
#include "app/sourcelistener.h"

namespace {
// 86400 seconds. run() multiplies the seconds by 1000 in an int, and 86,400,000 still fits; a much
// higher limit would have to mind the int maximum of 2,147,483,647.
const int longestCheckSeconds = 24 * 3600;

// Standard output is the report: the program's own chatter stays out, its warnings go to
// standard error.
void checkMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Warnings and anything graver pass; only the debug and info levels are dropped.
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "tamso: %s\n", qPrintable(message));
}

// What one port or a whole source received, summed.
struct Totals
{
    // A firstPacketMs of -1 means that no packet has come. The RTP sums cover only those ports
    // that carry RTP.
    quint64 packets = 0;
    quint64 bytes = 0;
    qint64 firstPacketMs = -1;
    bool rtp = false;
    quint64 rtpExpected = 0;
    quint64 rtpLost = 0;

    void add(const SourceListener::PortCount &port)
    {
        packets += port.packets;
        bytes += port.bytes;
        // Keeps the earliest arrival and skips ports that are still at -1. Ports with 40, -1 and
        // 25 leave 25.
        if (port.firstPacketMs >= 0 && (firstPacketMs < 0 || port.firstPacketMs < firstPacketMs))
            firstPacketMs = port.firstPacketMs;
        if (port.isRtp()) {
            rtp = true;
            rtpExpected += port.rtp.expected();
            rtpLost += port.rtp.lost();
        }
    }

    QString text(qint64 elapsedMs) const
    {
        // At least one millisecond is assumed, so an elapsed time of 0 does not divide by zero. As
        // an example, 500 packets in 10000 ms give 50.0 packets/s.
        const double seconds = std::max<qint64>(elapsedMs, 1) / 1000.0;
        QString line =
            QStringLiteral("%1 packets/s, %2 bytes/s").arg(packets / seconds, 0, 'f', 1).arg(qRound64(bytes / seconds));
        // "not RTP" is said only when packets came; a silent port gives no ground for either
        // statement.
        if (rtp)
            line += QStringLiteral(", RTP loss %1 of %2").arg(rtpLost).arg(rtpExpected);
        else if (packets > 0)
            line += QStringLiteral(", not RTP");
        if (firstPacketMs >= 0)
            line += QStringLiteral(", first packet after %1 ms").arg(firstPacketMs);
        return line;
    }

    // Writes into the object it is given, so the same keys serve for a whole source and for a
    // single port. Values that were not measured are null instead of 0: a loss of 0 means RTP
    // without loss, null means no RTP at all.
    void fill(QJsonObject *object, qint64 elapsedMs) const
    {
        const double seconds = std::max<qint64>(elapsedMs, 1) / 1000.0;
        object->insert(QStringLiteral("packets"), double(packets));
        object->insert(QStringLiteral("bytes"), double(bytes));
        object->insert(QStringLiteral("packetsPerSecond"), packets / seconds);
        object->insert(QStringLiteral("bytesPerSecond"), bytes / seconds);
        object->insert(QStringLiteral("rtp"), rtp);
        object->insert(QStringLiteral("rtpExpected"), rtp ? QJsonValue(double(rtpExpected)) : QJsonValue());
        object->insert(QStringLiteral("rtpLost"), rtp ? QJsonValue(double(rtpLost)) : QJsonValue());
        object->insert(QStringLiteral("firstPacketMs"),
                       firstPacketMs >= 0 ? QJsonValue(double(firstPacketMs)) : QJsonValue());
    }
};

QString portName(const SourceListener::PortCount &port)
{
    return QStringLiteral("port %1 (%2)").arg(port.port.endpoint.port()).arg(port.port.role);
}

// Names the ports without a single packet. The text report prints these names, while received()
// only asks whether there are any.
QStringList silentPorts(const SourceListener &listener)
{
    QStringList silent;
    for (const SourceListener::PortCount &port : listener.ports()) {
        if (port.packets == 0)
            silent.append(portName(port));
    }
    return silent;
}

// One silent port is enough to fail the whole source. joined() is asked as well, because an empty
// list of silent ports does not by itself show that the source was joined.
bool received(const SourceListener &listener)
{
    return listener.joined() && silentPorts(listener).isEmpty();
}

// Takes an int, so a value outside the three named results still gets a text from the default
// branch.
QString statusWord(int status)
{
    switch (status) {
    case ReachabilityCheck::AllReceived:
        return QStringLiteral("every multicast source received");
    case ReachabilityCheck::SourceSilent:
        return QStringLiteral("a multicast source is silent");
    case ReachabilityCheck::JoinFailed:
        return QStringLiteral("a multicast source could not be joined");
    default:
        return QStringLiteral("nothing checked");
    }
}
} // namespace

// Works on the raw arguments because main() asks before any application object exists. Only an
// argument that is exactly "--check" counts, at any position; other arguments are judged later by
// parseArguments().
bool ReachabilityCheck::isRequested(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            return true;
    }
    return false;
}

// Starts at 1 to skip the program's name. The first error ends the parse, and a caller has to look
// at `error` before using the other fields. An option given twice keeps its last value.
ReachabilityCheck::Options ReachabilityCheck::parseArguments(const QStringList &arguments)
{
    Options options;
    bool haveLink = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool takesValue = argument == QLatin1String("--check") || argument == QLatin1String("--seconds");
        // Checked before the branches below read arguments.at(++i), which would otherwise run past
        // the end of the list.
        if (takesValue && i + 1 >= arguments.size()) {
            options.error = QStringLiteral("%1 needs a value").arg(argument);
            return options;
        }
        if (argument == QLatin1String("--check")) {
            options.link = arguments.at(++i);
            haveLink = true;
        } else if (argument == QLatin1String("--seconds")) {
            bool ok = false;
            // Base 10 and whole numbers only: "1.5" and "0x10" leave ok false, and "0" fails the
            // range test.
            options.seconds = arguments.at(++i).toInt(&ok, 10);
            if (!ok || options.seconds < 1 || options.seconds > longestCheckSeconds) {
                // i already points at the value, so the message quotes what was typed after
                // --seconds.
                options.error = QStringLiteral("--seconds takes a whole number from 1 to %1, not \"%2\"")
                                    .arg(longestCheckSeconds)
                                    .arg(arguments.at(i));
                return options;
            }
        } else if (argument == QLatin1String("--json")) {
            options.json = true;
        } else {
            options.error = QStringLiteral("unknown argument \"%1\"").arg(argument);
            return options;
        }
    }
    // An empty link counts as missing, so --check "" is refused here.
    if (!haveLink || options.link.isEmpty())
        options.error = QStringLiteral("--check needs a launch link");
    return options;
}

ReachabilityCheck::ReachabilityCheck(const Options &options)
    : m_options(options)
{
}

// Defined here, where sourcelistener.h has made SourceListener a complete type, as the unique_ptrs
// need to delete their listeners.
ReachabilityCheck::~ReachabilityCheck() = default;

// Returns false with a reason in *error, which must not be null, and in that case no listener has
// been created.
bool ReachabilityCheck::start(QString *error)
{
    // Read as the viewer reads a link handed to it.
    const QUrl url(m_options.link, QUrl::TolerantMode);
    if (!url.hasQuery()) {
        *error = QStringLiteral("the link has no query: it names no source");
        return false;
    }
    const LaunchUrl launch = LaunchUrl::parse(url, 5.0);
    const QList<CheckTarget> targets = CheckTarget::fromLaunchUrl(launch);
    // none_of() is also true for an empty list, so a query that yields no target at all is refused
    // here too.
    if (std::none_of(targets.cbegin(), targets.cend(), [](const CheckTarget &t) { return t.isMulticast(); })) {
        *error = QStringLiteral("the link names no multicast source");
        return false;
    }
    // Targets that are not multicast get a listener as well, so that the reports can list them as
    // not checked.
    for (const CheckTarget &target : targets)
        m_listeners.push_back(std::make_unique<SourceListener>(target));
    return true;
}

// A failed join outranks a silent source and returns at once. A silent source is only noted, since
// a later one may still turn out not to be joined: silent followed by not joined gives JoinFailed.
// Sources that are not multicast do not count, and start() has made sure that at least one is.
ReachabilityCheck::Status ReachabilityCheck::status() const
{
    Status status = AllReceived;
    for (const auto &listener : m_listeners) {
        if (!listener->target().isMulticast())
            continue;
        if (!listener->joined())
            return JoinFailed;
        if (!received(*listener))
            status = SourceSilent;
    }
    return status;
}

// One line for each source in the order of the link, then the result line. Unchecked and unjoined
// sources leave the loop early, since they have no figures worth printing.
QString ReachabilityCheck::textReport(qint64 elapsedMs) const
{
    QString report;
    for (const auto &listener : m_listeners) {
        const CheckTarget &target = listener->target();
        QString line = target.text + QStringLiteral(": ");
        if (!target.isMulticast()) {
            line += target.kind == HostPortSettings::Kind::Web ? QStringLiteral("web source, not checked")
                                                               : QStringLiteral("not checked: ") + target.problem;
            report += line + QLatin1Char('\n');
            continue;
        }
        if (!listener->joined()) {
            report += line + QStringLiteral("not joined: ") + listener->error() + QLatin1Char('\n');
            continue;
        }
        Totals totals;
        for (const SourceListener::PortCount &port : listener->ports())
            totals.add(port);
        const QStringList silent = silentPorts(*listener);
        // Complete silence is told apart from silence on some ports, where the figures of the
        // other ports still follow.
        if (totals.packets == 0)
            line += QStringLiteral("silent: nothing arrived");
        else if (!silent.isEmpty())
            line += QStringLiteral("silent on ") + silent.join(QStringLiteral(", ")) + QStringLiteral("; ")
                + totals.text(elapsedMs);
        else
            line += QStringLiteral("received, ") + totals.text(elapsedMs);
        if (!target.interfaceName.isEmpty())
            line += QStringLiteral(" (interface %1)").arg(target.interfaceName);
        report += line + QLatin1Char('\n');
        // With a single port the line above already holds its figures, so ports are listed only
        // from two on.
        if (listener->ports().size() > 1) {
            for (const SourceListener::PortCount &port : listener->ports()) {
                Totals one;
                one.add(port);
                report += QStringLiteral("  ") + portName(port) + QStringLiteral(": ")
                    + (port.packets == 0 ? QStringLiteral("silent") : one.text(elapsedMs)) + QLatin1Char('\n');
            }
        }
    }
    // Asked again by run() after the report. No event loop runs in between, so the printed code
    // and the exit status agree.
    const int code = status();
    report += QStringLiteral("Result: %1 in %2 s (exit status %3)\n")
                  .arg(statusWord(code))
                  .arg(elapsedMs / 1000.0, 0, 'f', 1)
                  .arg(code);
    return report;
}

// Lists all sources with the same keys, the unchecked ones too, so a reader need not test whether
// a key exists. For those, the multicast test in front makes joined and received false.
QJsonObject ReachabilityCheck::jsonReport(qint64 elapsedMs) const
{
    QJsonArray sources;
    for (const auto &listener : m_listeners) {
        const CheckTarget &target = listener->target();
        QJsonObject source;
        source.insert(QStringLiteral("source"), target.text);
        source.insert(QStringLiteral("protocol"), target.protocol);
        source.insert(QStringLiteral("checked"), target.isMulticast());
        source.insert(QStringLiteral("joined"), target.isMulticast() && listener->joined());
        source.insert(QStringLiteral("received"), target.isMulticast() && received(*listener));
        source.insert(QStringLiteral("error"), listener->error());
        source.insert(QStringLiteral("interface"), target.interfaceName);
        Totals totals;
        QJsonArray ports;
        for (const SourceListener::PortCount &port : listener->ports()) {
            // Each port is added twice: to the sum of its source and to a Totals of its own for
            // the port's entry.
            totals.add(port);
            Totals one;
            one.add(port);
            QJsonObject entry;
            entry.insert(QStringLiteral("port"), port.port.endpoint.port());
            entry.insert(QStringLiteral("role"), port.port.role);
            entry.insert(QStringLiteral("joined"), port.joined());
            entry.insert(QStringLiteral("error"), port.error);
            one.fill(&entry, elapsedMs);
            ports.append(entry);
        }
        // Has to wait until the port loop is done, because the totals are complete only then.
        totals.fill(&source, elapsedMs);
        source.insert(QStringLiteral("ports"), ports);
        sources.append(source);
    }
    QJsonObject report;
    report.insert(QStringLiteral("seconds"), elapsedMs / 1000.0);
    report.insert(QStringLiteral("status"), int(status()));
    report.insert(QStringLiteral("sources"), sources);
    return report;
}

// Returns UsageError for bad arguments or a link that cannot be checked, before the event loop
// starts; otherwise the result of status().
int ReachabilityCheck::run(int argc, char **argv)
{
    // Set before the application object is created, so that messages from its construction are
    // filtered as well.
    qInstallMessageHandler(checkMessageHandler);
    QCoreApplication app(argc, argv);
    // QCoreApplication::arguments() needs the application object, so parsing has to follow its
    // construction.
    const Options options = parseArguments(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tamso: %s (see tamso --help)\n", qPrintable(options.error));
        return UsageError;
    }
    // Its environment lines (TAMSO_MULTICAST_INTERFACE) apply as they do to the viewer.
    IniFileLoader loader;
    // Read before start(), so the environment lines are in place when the listeners are created.
    // Without an ini file the check goes on.
    if (loader.find())
        loader.read();

    // Declared after `app`, so the listeners are destroyed before the application object.
    ReachabilityCheck check(options);
    QString error;
    if (!check.start(&error)) {
        std::fprintf(stderr, "tamso: %s\n", qPrintable(error));
        return UsageError;
    }
    // The reports divide by the time really spent, not by the requested seconds, so a timer that
    // fires late does not inflate the rates.
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(options.seconds * 1000, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    QCoreApplication::exec();
    const qint64 elapsedMs = clock.elapsed();

    const QByteArray report = options.json ? QJsonDocument(check.jsonReport(elapsedMs)).toJson(QJsonDocument::Indented)
                                           : check.textReport(elapsedMs).toUtf8();
    // Written by length in one piece and flushed at once, so the report is out before the process
    // ends.
    std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
    std::fflush(stdout);
    return check.status();
}

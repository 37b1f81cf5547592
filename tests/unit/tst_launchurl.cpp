// Launch URL parsing on the real application object.
#include <QSignalSpy>
#include <QtTest>

#include "app/tamsoapp.h"
#include "network/multicastendpoint.h"

Q_DECLARE_METATYPE(HostPortSettings)

namespace {
// One emission of addHostPortSettings, its fields in the order of the signal's arguments.
struct Source
{
    QString host;
    int port;
    double timeout;
    QString protocol;
};

QList<Source> emittedSources(const QSignalSpy &spy)
{
    QList<Source> out;
    for (const QList<QVariant> &args : spy)
        out.append({args.at(0).toString(), args.at(1).toInt(), args.at(2).toDouble(), args.at(3).toString()});
    return out;
}
} // namespace

// Drives parseUrlQuery() on the one application object of the process and checks the signals it
// emits and the members it fills. The helpers for interface choice and multicast endpoints are
// tested on their own, without a URL.
class LaunchUrlTest : public QObject
{
    Q_OBJECT

    TamsoApp *m_app = nullptr;

    void freshApp()
    {
        // The parse only appends to the application object; start each case clean.
        m_app->m_hostPortSettings.clear();
        m_app->m_properties.clear();
        // This is the 5 that the rows without a timeout expect.
        m_app->m_timeoutSec = 5.0;
        m_app->m_trace.clear();
        m_app->m_maximumFailureCount = 0;
        m_app->m_failureMessageUrl.clear();
    }

public:
    explicit LaunchUrlTest(TamsoApp *app)
        : m_app(app)
    {
    }

private slots:
    // Qt Test calls init() before each test function and each data row, so no row sees the
    // settings of the one before.
    void init() { freshApp(); }

    void sources_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected"); // host:port:timeout:protocol, ';'-separated

        // This row and the next differ only in item order and expect the same result: a timeout
        // also applies to a source written before it.
        QTest::newRow("fec then timeout") << "tamso://x?globalUrl=fec://239.1.2.3:5004&timeout=2.5"
                                          << "239.1.2.3:5004:2.5:fec";
        QTest::newRow("timeout then fec") << "tamso://x?timeout=2.5&globalUrl=fec://239.1.2.3:5004"
                                          << "239.1.2.3:5004:2.5:fec";
        // A timeout that is no number becomes 0 and does not fall back to the 5 set before.
        QTest::newRow("bad timeout first") << "tamso://x?timeout=abc&globalUrl=rtp://239.1.2.3:5004"
                                           << "239.1.2.3:5004:0:rtp";
        // A failover source without a port is dropped, while a globalUrl without one is still
        // announced with port -1, as the "no port" row shows.
        QTest::newRow("failover without port") << "tamso://x?globalUrl=rtp://239.1.2.3:5004&failoverUrl=udp://239.1.2.4"
                                               << "239.1.2.3:5004:5:rtp";
        QTest::newRow("failover udp") << "tamso://x?globalUrl=rtp://239.1.2.3:5004&failoverUrl=udp://239.1.2.4:5006"
                                      << "239.1.2.3:5004:5:rtp;239.1.2.4:5006:5:udp";
        // As other players' users write it: nothing before "@" is any sender.
        QTest::newRow("udp with @") << "tamso://x?globalUrl=udp://@239.1.2.3:5004" << "239.1.2.3:5004:5:udp";
        // The sender stays in the host text, in front of the group.
        QTest::newRow("udp from one sender") << "tamso://x?globalUrl=udp://10.0.0.5@239.1.2.3:5004"
                                             << "10.0.0.5@239.1.2.3:5004:5:udp";
        // A web source carries its whole decoded address as host, and the port 443 comes from the
        // https scheme.
        QTest::newRow("failover web stream")
            << "tamso://x?globalUrl=rtp://239.1.2.3:5004&failoverUrl=https%3A%2F%2Fcdn.example%2Flive.m3u8"
            << "239.1.2.3:5004:5:rtp;https://cdn.example/live.m3u8:443:5:https";
        // An unsupported scheme still gives an entry, with an empty host and port -1, so it keeps
        // its place in the list.
        QTest::newRow("failover of another scheme")
            << "tamso://x?globalUrl=rtp://239.1.2.3:5004&failoverUrl=smb://files:445/a"
            << "239.1.2.3:5004:5:rtp;:-1:5:smb";
        QTest::newRow("two globalUrl") << "tamso://x?globalUrl=rtp://239.1.1.1:1&globalUrl=passthrough://239.1.1.2:2"
                                       << "239.1.1.1:1:5:rtp;239.1.1.2:2:5:passthrough";
        QTest::newRow("no port") << "tamso://x?globalUrl=rtp://239.1.1.1"
                                 << "239.1.1.1:-1:5:rtp";
        QTest::newRow("web address") << "tamso://x?globalUrl=https://example.invalid/live.m3u8"
                                     << "https://example.invalid/live.m3u8:443:5:https";
        // Keys are matched with their case, so no source is found. sources() still expects one
        // restart, as the URL does have a query.
        QTest::newRow("case differs") << "tamso://x?GlobalUrl=rtp://239.1.1.1:1"
                                      << "";
        QTest::newRow("encoded host") << "tamso://x?globalUrl=rtp%3A%2F%2F239.1.1.9%3A77"
                                      << "239.1.1.9:77:5:rtp";
        // One sender only: the host carries it before the group; what is not an address plays nothing.
        QTest::newRow("source-specific")
            << "tamso://x?globalUrl=rtp://10.1.2.3@239.1.1.1:1&failoverUrl=fec://10.1.2.4@239.1.1.2:2"
            << "10.1.2.3@239.1.1.1:1:5:rtp;10.1.2.4@239.1.1.2:2:5:fec";
        // The group loses its brackets in the host, so the last colon in the expected text only
        // separates the port.
        QTest::newRow("ipv6 group") << "tamso://x?globalUrl=fec://[ff15::1]:5004"
                                    << "ff15::1:5004:5:fec";
        // Here the sender keeps its brackets and the group does not. The next row shows that a
        // sender written without brackets gets them.
        QTest::newRow("ipv6 source") << "tamso://x?globalUrl=passthrough://[fd00::1]@[ff15::1]:5004"
                                     << "[fd00::1]@ff15::1:5004:5:passthrough";
        QTest::newRow("unbracketed ipv6 source") << "tamso://x?globalUrl=rtp://fd00::1@[ff15::1]:5004"
                                                 << "[fd00::1]@ff15::1:5004:5:rtp";
        // What is not a numeric address must not reach the host text. The entry is announced empty
        // with port -1 and keeps its protocol, and the rows below expect the same for names,
        // passwords and broken brackets.
        QTest::newRow("pipeline text in source") << "tamso://x?globalUrl=rtp://a!b@239.1.1.1:1"
                                                 << ":-1:5:rtp";
        QTest::newRow("name as source") << "tamso://x?globalUrl=fec://sender.example@239.1.1.1:1"
                                        << ":-1:5:fec";
        QTest::newRow("name as group") << "tamso://x?globalUrl=rtp://10.1.2.3@group.example:1"
                                       << ":-1:5:rtp";
        QTest::newRow("source with a password") << "tamso://x?globalUrl=rtp://10.1.2.3:x@239.1.1.1:1"
                                                << ":-1:5:rtp";
        QTest::newRow("source without group") << "tamso://x?globalUrl=rtp://10.1.2.3@:1"
                                              << ":-1:5:rtp";
        QTest::newRow("unclosed bracket") << "tamso://x?globalUrl=rtp://10.1.2.3@[ff15::1:1"
                                          << ":-1:5:rtp";
        // As a failover source this form adds no entry at all, unlike the globalUrl in "source
        // without group".
        QTest::newRow("failover source without group")
            << "tamso://x?globalUrl=rtp://239.1.1.1:1&failoverUrl=fec://10.1.2.3@:2"
            << "239.1.1.1:1:5:rtp";
    }

    void sources()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // The spies must be in place before the parse, as its signals are counted right after it
        // returns.
        QSignalSpy added(m_app, &TamsoApp::addHostPortSettings);
        QSignalSpy restart(m_app, &TamsoApp::restartPipeline);
        m_app->parseUrlQuery(url);
        QStringList got;
        for (const Source &s : emittedSources(added))
            got << QStringLiteral("%1:%2:%3:%4").arg(s.host).arg(s.port).arg(s.timeout).arg(s.protocol);
        QCOMPARE(got.join(QLatin1Char(';')), expected);
        // One restart per link, however many sources it brings, even none.
        QCOMPARE(restart.count(), 1);
    }

    // Forms no link means: each is refused with its reason, the next source still comes.
    void refusedSourceForms_data()
    {
        QTest::addColumn<QString>("source");
        // The reason is used as part of a regular expression, which is why brackets in it are
        // escaped.
        QTest::addColumn<QString>("reason");
        QTest::newRow("octal sender") << "rtp://010.020.0.5@239.255.1.1:5004"
                                      << "the source 010.020.0.5 is not four decimal numbers";
        // Some address parsers read this short form as 10.0.0.1.
        QTest::newRow("short sender") << "fec://10.1@239.255.1.1:5004"
                                      << "the source 10.1 is not four decimal numbers";
        QTest::newRow("octal group") << "rtp://10.1.2.3@0351.0377.1.1:5004"
                                     << "the group 0351.0377.1.1 is not four decimal numbers";
        QTest::newRow("octal group, no sender") << "rtp://0351.0377.1.1:5004"
                                                << "the group 0351.0377.1.1 is not four decimal numbers";
        QTest::newRow("group as one number") << "udp://4026466561:5004"
                                             << "the group 4026466561 is not four decimal numbers";
        QTest::newRow("unspecified sender") << "rtp://0.0.0.0@239.255.1.1:5004"
                                            << "the source 0.0.0.0 is not one sender's address";
        QTest::newRow("broadcast sender") << "passthrough://255.255.255.255@239.255.1.1:5004"
                                          << "the source 255.255.255.255 is not one sender's address";
        QTest::newRow("unspecified ipv6 sender") << "fec://[::]@[ff15::1]:5004"
                                                 << "the source \\[::\\] is not one sender's address";
        QTest::newRow("unspecified group") << "udp://0.0.0.0:9"
                                           << "0.0.0.0 is not a multicast group";
        QTest::newRow("unicast group") << "rtp://10.1.1.1:5004"
                                       << "10.1.1.1 is not a multicast group";
        QTest::newRow("unicast ipv6 group") << "rtp://[fd00::1]:5004"
                                            << "fd00::1\\] is not a multicast group";
    }

    void refusedSourceForms()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QSignalSpy added(m_app, &TamsoApp::addHostPortSettings);
        // This has to be set before the parse. Qt Test also fails the row if the expected warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refusing the .*" + reason));
        // Percent-encoding keeps the brackets, "@" and colons of the source inside one query
        // value.
        m_app->parseUrlQuery("tamso://x?failoverUrl=" + QUrl::toPercentEncoding(source)
                             + "&failoverUrl=rtp://239.255.1.2:5006");
        QStringList got;
        for (const Source &s : emittedSources(added))
            got << QStringLiteral("%1:%2").arg(s.host).arg(s.port);
        // The refused source leaves an empty entry in its place, and the good one behind it is
        // still announced.
        QCOMPARE(got, QStringList({":-1", "239.255.1.2:5006"}));
    }

    void webSourcesAndProperties()
    {
        m_app->parseUrlQuery(QStringLiteral(
            "tamso://x?globalUrl=https://example.invalid/a&globalUrl=https://example.invalid/b&qaUrl:on=https://"
            "q.invalid/&maximumFailureCount=3&failureMessageUrl=https://f.invalid/&trace=239.255.0.1:1234"));
        // A web globalUrl is a source like any other, played by the program's own web stream.
        QStringList hosts;
        for (const HostPortSettings &entry : qAsConst(m_app->m_hostPortSettings))
            hosts << QStringLiteral("%1/%2").arg(entry.host, entry.protocol);
        QCOMPARE(hosts, (QStringList {"https://example.invalid/a/https", "https://example.invalid/b/https"}));
        // A repeated key keeps its last value among the properties, while the source list above
        // holds both addresses.
        QCOMPARE(m_app->m_properties.value(QStringLiteral("globalUrl")), QStringLiteral("https://example.invalid/b"));
        // The colon is part of the key, so the property is stored under the full name "qaUrl:on".
        QCOMPARE(m_app->m_properties.value(QStringLiteral("qaUrl:on")), QStringLiteral("https://q.invalid/"));
        QCOMPARE(m_app->maximumFailureCount(), 3);
        QCOMPARE(m_app->m_failureMessageUrl, QStringLiteral("https://f.invalid/"));
        QCOMPARE(m_app->m_trace, QStringLiteral("239.255.0.1:1234"));
    }

    void signalsInItemOrder()
    {
        QStringList order;
        auto c1 = connect(m_app, &TamsoApp::perfLogSignal, [&] { order << "perf"; });
        auto c2 = connect(m_app, &TamsoApp::appLogSignal, [&] { order << "app"; });
        auto c3 = connect(m_app, &TamsoApp::gstLogSignal, [&](QString v) { order << "gst:" + v; });
        auto c4 = connect(m_app, &TamsoApp::webinarIdSignal, [&](QString v) { order << "wid:" + v; });
        auto c5 = connect(m_app, &TamsoApp::addHostPortSettings, [&] { order << "add"; });
        auto c6 = connect(m_app, &TamsoApp::restartPipeline, [&] { order << "restart"; });
        m_app->parseUrlQuery(
            QStringLiteral("tamso://x?webinar_id=w1&appLog&globalUrl=rtp://239.1.1.1:1&perfLog&gstLog=3"));
        // Most signals come in the order of the items. The source stands between appLog and
        // perfLog in the URL, yet is announced after the last item, and the restart follows it.
        QCOMPARE(order, QStringList({"wid:w1", "app", "perf", "gst:3", "add", "restart"}));
        // The lambdas write to the local `order`, and the application object outlives this method.
        // Left connected, a later parse would write to a list that is gone.
        for (auto c : {c1, c2, c3, c4, c5, c6})
            disconnect(c);
    }

    // A later link announces only its own sources, so the manager can switch to them.
    void secondParseAnnouncesItsOwnSources()
    {
        // This link is parsed before the spy exists, so the count below covers the second link
        // alone.
        m_app->parseUrlQuery(QStringLiteral("tamso://x?globalUrl=rtp://239.1.1.1:1"));
        QSignalSpy added(m_app, &TamsoApp::addHostPortSettings);
        m_app->parseUrlQuery(QStringLiteral("tamso://x?globalUrl=fec://239.1.1.2:2"));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("239.1.1.2"));
        // The stored list grows with each link and holds both sources, though only the new one was
        // announced.
        QCOMPARE(m_app->m_hostPortSettings.size(), 2);
    }

    void noQueryChangesNothing_data()
    {
        QTest::addColumn<QString>("url");
        // The text holds a globalUrl, but without a question mark there is no query to read it
        // from.
        QTest::newRow("no question mark") << "tamso://play/globalUrl=rtp://239.1.1.1:1";
        QTest::newRow("empty") << "";
        QTest::newRow("garbage") << "\x01\x02 %%% ::: ]]]";
    }

    void noQueryChangesNothing()
    {
        QFETCH(QString, url);
        QSignalSpy added(m_app, &TamsoApp::addHostPortSettings);
        QSignalSpy restart(m_app, &TamsoApp::restartPipeline);
        // The critical message is part of the expected result: the row fails if it does not
        // appear.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("url has no query part"));
        m_app->parseUrlQuery(url);
        QCOMPARE(added.count(), 0);
        // Without a query not even the restart comes, so whatever is playing is not disturbed by
        // such a link.
        QCOMPARE(restart.count(), 0);
        QVERIFY(m_app->m_properties.isEmpty());
    }

    void hostileUrlsDoNotCrash()
    {
        QString huge = QStringLiteral("tamso://x?");
        // Each turn adds one globalUrl that counts and one failoverUrl that names no usable
        // source. That is why 2000 entries are expected below and not 4000.
        for (int i = 0; i < 2000; ++i)
            huge += QStringLiteral("globalUrl=rtp://239.1.1.%1:%2&timeout=%3&failoverUrl=x&trace=%4&")
                        .arg(i % 256)
                        .arg(i)
                        .arg(i)
                        .arg(i);
        huge += QStringLiteral("skin=") + QString(200000, QLatin1Char('a'));
        m_app->parseUrlQuery(huge);
        QCOMPARE(m_app->m_hostPortSettings.size(), 2000);
        m_app->parseUrlQuery(QStringLiteral(
            "tamso://x?globalUrl=rtp://%00%0a%0d%1b:1&skin=%0a%00&timeout=%00&maximumFailureCount=%ff%fe"));
        // The value is decoded in full: the zero character stays in the string and does not cut it
        // short.
        QCOMPARE(m_app->m_properties.value(QStringLiteral("skin")), QStringLiteral("\n") + QChar(0));
        // Empty keys, empty items and known keys without a value: there is nothing to compare, the
        // call just has to return.
        m_app->parseUrlQuery(QStringLiteral("tamso://x?=&&&=&globalUrl&timeout&multicastIface"));
    }

    void multicastInterface_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("expected");
        // A list holds one name per platform, and the text between the parentheses is the result.
        QTest::newRow("win from list") << "list:Win(Ethernet 2),OSX(en0)"
                                       << "Win"
                                       << "Ethernet 2";
        // With no entry for the platform the list comes back as written, less its "list:" prefix.
        QTest::newRow("no match") << "list:OSX(en0)"
                                  << "Win"
                                  << "OSX(en0)";
        // Without the "list:" prefix the text is taken as the interface name, whatever the
        // platform.
        QTest::newRow("plain") << "eth0"
                               << "Win"
                               << "eth0";
        QTest::newRow("linux word") << "list:Win(Ethernet 2),Linux(eth1)"
                                    << "Linux"
                                    << "eth1";
        // Neither the nested parentheses nor the bare word count as an entry for Win, so this ends
        // like a list without a match.
        QTest::newRow("malformed tuple") << "list:Win(a(b)),Win"
                                         << "Win"
                                         << "Win(a(b)),Win";
    }

    void multicastInterface()
    {
        QFETCH(QString, spec);
        QFETCH(QString, platform);
        QFETCH(QString, expected);
        QCOMPARE(chooseMulticastInterface(spec, platform), expected);
    }

    void multicastEndpoints_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the endpoint written again, or empty when refused

        QTest::newRow("group") << "239.255.1.1:5004"
                               << "239.255.1.1:5004";
        QTest::newRow("source-specific") << "10.1.2.3@232.1.1.1:5004"
                                         << "10.1.2.3@232.1.1.1:5004";
        // Written again, an IPv6 group keeps its brackets here, unlike the host text announced for
        // a source.
        QTest::newRow("ipv6 group") << "[ff15::1]:5004"
                                    << "[ff15::1]:5004";
        QTest::newRow("ipv6 source") << "[fd00::1]@[ff15::1]:5004"
                                     << "[fd00::1]@[ff15::1]:5004";
        QTest::newRow("pipeline text in source") << "a!b@239.255.1.1:5004"
                                                 << "";
        QTest::newRow("name as group") << "example.com:5004"
                                       << "";
        QTest::newRow("name as source") << "sender.example@239.255.1.1:5004"
                                        << "";
        QTest::newRow("source without group") << "10.1.2.3@:5004"
                                              << "";
        QTest::newRow("unclosed bracket") << "[ff15::1:5004"
                                          << "";
        // An address with a scope after "%" is refused, even though the group itself is a valid
        // one.
        QTest::newRow("scope") << "[ff15::1%lo]:5004"
                               << "";
        QTest::newRow("unicast group") << "10.1.1.1:5004"
                                       << "";
        // Sender and group must both be IPv4 or both IPv6.
        QTest::newRow("families differ") << "10.1.2.3@[ff15::1]:5004"
                                         << "";
        // The highest port is 65535.
        QTest::newRow("port too big") << "239.255.1.1:70000"
                                      << "";
        QTest::newRow("no port") << "239.255.1.1"
                                 << "";
    }

    void multicastEndpoints()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const MulticastEndpoint endpoint = MulticastEndpoint::fromText(text);
        // Reading a text and writing it again must give the same text. A refused endpoint writes
        // an empty one, so one column serves both cases.
        QCOMPARE(endpoint.text(), expected);
        QCOMPARE(endpoint.isValid(), !expected.isEmpty());
        // A refused endpoint must say why.
        QVERIFY(endpoint.isValid() || !endpoint.error().isEmpty());
    }

    void multicastIfaceSetsEnvironment()
    {
        m_app->parseUrlQuery(
            QStringLiteral("tamso://x?globalUrl=rtp://239.1.1.1:1&multicastIface=list:Linux(lo),Win(Ethernet)"));
        // The expected name is the Linux entry of the list. The variable belongs to the whole
        // process, and freshApp() does not reset it.
        QCOMPARE(qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE"), QStringLiteral("lo"));
    }
};

// Written by hand because the test needs a real TamsoApp, which the Qt Test macros would not
// create. The application is built first, so it outlives the test object that points to it. The
// exit code is qExec's result, zero when all tests pass.
int main(int argc, char **argv)
{
    TamsoApp app(argc, argv);
    LaunchUrlTest test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launchurl.moc"

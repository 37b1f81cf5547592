// The site policy on its own, and what it lets a launch URL name.
#include <QtTest>

#include "app/launchurl.h"
#include "app/sitepolicy.h"
#include "messagecapture.h"

namespace {
// Both lists mix forms on purpose: a plain name beside a dotted suffix, and an IPv4 /24 beside an
// IPv6 /16. Keep the final newline, since launchUrl() appends further key lines straight after it.
const QByteArray intranetOnly = "allowedWebHosts=intranet.example, .corp.example\n"
                                "allowedMulticast=239.255.10.0/24 ff15::/16\n";
}

// The first three tests ask SitePolicy directly; launchUrl() then passes a policy to
// LaunchUrl::parse and looks at what is left of the link. Each test parses its own policy from
// bytes, so none depends on another having run.
class SitePolicyTest : public QObject
{
    Q_OBJECT

private slots:
    void webAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("refusal"); // empty when allowed

        // %1 takes the host the policy is expected to read out of the address, so a row also
        // checks which part of the address counts as the host.
        const QString hostRefused = "the host %1 is not allowed by the site policy";
        QTest::newRow("listed host") << "https://intranet.example/qa"
                                     << "";
        // Scheme and host compare without regard to case, and one final dot is ignored, so
        // "Intranet.Example." equals the listed "intranet.example".
        QTest::newRow("case and trailing dot") << "HTTP://Intranet.Example./qa"
                                               << "";
        // A suffix covers names at any depth, here two labels down, and the port plays no part in
        // the match.
        QTest::newRow("below a suffix") << "https://qa.live.corp.example:8443/"
                                        << "";
        QTest::newRow("the suffix's own name") << "https://corp.example/"
                                               << "";
        // An entry without a leading dot matches only itself, so names below it are refused.
        QTest::newRow("below a plain name") << "https://qa.intranet.example/" << hostRefused.arg("qa.intranet.example");
        // The name ends in "corp.example" but not in ".corp.example"; a comparison that dropped
        // the dot would let it pass.
        QTest::newRow("suffix without its dot") << "https://evilcorp.example/" << hostRefused.arg("evilcorp.example");
        // What stands before the @ is user information, so the host is evil.example, as the
        // expected message shows.
        QTest::newRow("listed host as user part")
            << "https://intranet.example@evil.example/" << hostRefused.arg("evil.example");
        QTest::newRow("listed host as a path")
            << "https://evil.example/intranet.example" << hostRefused.arg("evil.example");
        // The literal holds one backslash. Web engines read it as a slash, which makes
        // evil.example the host, while a parser that takes everything before the @ as user
        // information finds the listed intranet.example. The address is therefore refused as a
        // whole, with no host named.
        QTest::newRow("backslash read apart by the web engine") << "https://evil.example\\@intranet.example/"
                                                                << "it is no plain web address";
        // The scheme is judged before the host: this address has no host, yet the reason given is
        // the scheme.
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "the site policy allows only http and https addresses";
        QTest::newRow("no host") << "about:blank"
                                 << "the site policy allows only http and https addresses";
    }

    void webAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, refusal);
        const SitePolicy policy = SitePolicy::parse(intranetOnly, "policy.ini");
        QString reason;
        QCOMPARE(policy.allowsWebAddress(address, &reason), refusal.isEmpty());
        // For an allowed address refusal is empty, so this also checks that reason stays empty on
        // success.
        QCOMPARE(reason, refusal);
        // Without a list, every address goes on to the usual checks.
        QVERIFY(SitePolicy().allowsWebAddress(address, &reason));
    }

    void multicastRanges()
    {
        // The capture must exist before the broken list is parsed, because the warning checked at
        // the end comes from that parse.
        MessageCapture capture;
        const SitePolicy policy = SitePolicy::parse(intranetOnly, "policy.ini");
        QVERIFY(policy.allowsGroup(QHostAddress("239.255.10.7")));
        QVERIFY(policy.allowsGroup(QHostAddress("ff15::1")));
        QVERIFY(!policy.allowsGroup(QHostAddress("239.255.11.7")));
        QVERIFY(!policy.allowsGroup(QHostAddress("ff1e::1")));

        // A list the program cannot read allows nothing rather than everything.
        const SitePolicy broken = SitePolicy::parse("allowedMulticast=239.255.10.0/33\n", "policy.ini");
        // An IPv4 prefix ends at 32, so /33 is dropped and no range remains. The restriction hangs
        // on the key being present, not on a usable entry.
        QVERIFY(broken.restrictsMulticast());
        QVERIFY(!broken.allowsGroup(QHostAddress("239.255.10.7")));
        // contains() looks for a whole equal message, so the doubled spaces and the quotes matter.
        QVERIFY(capture.messages().contains(
            "Skipping  \"239.255.10.0/33\"  in allowedMulticast of  \"policy.ini\" : not a CIDR range"));
    }

    void fixedKeys()
    {
        const SitePolicy policy = SitePolicy::parse("# comment\nappLog=off\nqaUrl2=https://intranet.example/\n"
                                                    "TAMSO_MULTICAST_INTERFACE=eth1\nskin=zoom\nskin=webex\n",
                                                    "policy.ini");
        // The comment line yields nothing, qaUrl2 is reported as qaUrl, and of the two skin lines
        // the later one wins.
        const QList<QPair<QString, QString>> expected = {{"appLog", "off"},
                                                         {"qaUrl", "https://intranet.example/"},
                                                         {"TAMSO_MULTICAST_INTERFACE", "eth1"},
                                                         {"skin", "webex"}};
        QCOMPARE(policy.fixedLines(), expected);
        // Fixing qaUrl to one address does not limit hosts; without allowedWebHosts there is no
        // host list.
        QVERIFY(!policy.restrictsWebHosts());
        // The link's keys, by the setting each one changes.
        for (const char *key : {"appLog", "qaUrl:on", "qaUrl", "multicastIface", "skin"})
            QVERIFY2(policy.fixesLinkKey(key), key);
        // These keys change settings that no line above fixes. In particular, appLog does not
        // bring perfLog with it, nor skin the logo.
        for (const char *key : {"perfLog", "globalUrl", "timeout", "webinar_id", "gstLog", "logo"})
            QVERIFY2(!policy.fixesLinkKey(key), key);
        // The policy and the link name this setting differently: jsonLog in the policy locks
        // perfLog in the link.
        QVERIFY(SitePolicy::parse("jsonLog=on\n", "p").fixesLinkKey("perfLog"));
    }

    // What a link may still do under the policy; everything refused says why.
    void launchUrl_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("sources"); // host:port/protocol, empty host for one that cannot play
        QTest::addColumn<QStringList>("properties"); // the keys kept
        QTest::addColumn<QStringList>("locked");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("actions"); // of the keys acted on

        QTest::newRow("group inside the ranges")
            << "globalUrl=fec://239.255.10.1:5004&failoverUrl=rtp://10.1.1.1@239.255.10.2:5006"
            << QStringList {"239.255.10.1:5004/fec", "10.1.1.1@239.255.10.2:5006/rtp"}
            << QStringList {"globalUrl", "failoverUrl"} << QStringList() << "" << 0;
        // A refused source stays in the list with an empty host and port -1, which prints as
        // ":-1/fec", and its key stays among the properties.
        QTest::newRow("group outside the ranges") << "globalUrl=fec://239.255.11.1:5004" << QStringList {":-1/fec"}
                                                  << QStringList {"globalUrl"} << QStringList()
                                                  << "Refusing the source fec://239.255.11.1:5004 from the link: "
                                                     "its group is outside the multicast ranges of the site policy"
                                                  << 0;
        // A name cannot be compared with address ranges, so it is refused like a group outside
        // them.
        QTest::newRow("group by a host name") << "failoverUrl=udp://groups.example:5004" << QStringList {":-1/udp"}
                                              << QStringList {"failoverUrl"} << QStringList()
                                              << "Refusing the source udp://groups.example:5004 from the link: "
                                                 "its group is outside the multicast ranges of the site policy"
                                              << 0;
        // Web streams are judged by the host list instead of the multicast ranges, and the warning
        // names the key rather than the whole address.
        QTest::newRow("web stream on another host")
            << "failoverUrl=https://evil.example/live.m3u8" << QStringList {":-1/https"} << QStringList {"failoverUrl"}
            << QStringList()
            << "Refusing failoverUrl from the link: the host evil.example is not allowed by the site policy" << 0;
        // For a web stream the host field carries the full address, and 443, the https default, is
        // filled in as the port.
        QTest::newRow("web stream on an allowed host") << "failoverUrl=https://tv.corp.example/live.m3u8"
                                                       << QStringList {"https://tv.corp.example/live.m3u8:443/https"}
                                                       << QStringList {"failoverUrl"} << QStringList() << "" << 0;
        QTest::newRow("web globalUrl on another host")
            << "globalUrl=https://evil.example/live.mp4" << QStringList {":-1/https"} << QStringList {"globalUrl"}
            << QStringList()
            << "Refusing globalUrl from the link: the host evil.example is not allowed by the site policy" << 0;
        // Unlike a refused source, a refused page loses its key. The empty qaUrl names no host and
        // is kept.
        QTest::newRow("panel pages")
            << "qaUrl:on=https://evil.example/&ccUrl=https://cc.corp.example/&qaUrl=" << QStringList()
            << QStringList {"ccUrl", "qaUrl"} << QStringList()
            << "Refusing qaUrl:on from the link: the host evil.example is not allowed by the site policy" << 0;
        QTest::newRow("failure page on another host")
            << "failureMessageUrl=http://evil.example/" << QStringList() << QStringList() << QStringList()
            << "Refusing failureMessageUrl from the link: the host evil.example is not allowed by the site policy" << 0;
        // Each trace is judged by itself: ff15::9 is kept and counts as the one action, the other
        // is dropped with a warning.
        QTest::newRow("trace inside and outside the ranges")
            << "trace=[ff15::9]:5000&trace=239.255.11.1:5000" << QStringList() << QStringList {"trace"} << QStringList()
            << "Refusing trace from the link: its group is outside the multicast ranges of the site policy" << 1;
        // Locked keys are listed in the link's order under the link's names. This policy has no
        // skin or logo line, so those two pass.
        QTest::newRow("fixed keys")
            << "ignoreCertificateErrors=true&appLog&perfLog&multicastIface=eth9&skin=zoom&logo=l.png" << QStringList()
            << QStringList {"skin", "logo"}
            << QStringList {"ignoreCertificateErrors", "appLog", "perfLog", "multicastIface"} << "" << 0;
        // audioLanguage is locked through TAMSO_AUDIO_LANGUAGE; programNumber is free and gives
        // the single action.
        QTest::newRow("fixed captions and sound language")
            << "captions=off&audioLanguage=fra&programNumber=3" << QStringList() << QStringList {"programNumber"}
            << QStringList {"captions", "audioLanguage"} << "" << 1;
    }

    void launchUrl()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, properties);
        QFETCH(QStringList, locked);
        QFETCH(QString, warning);
        QFETCH(int, actions);

        const SitePolicy policy = SitePolicy::parse(
            intranetOnly
                + "ignoreCertificateErrors=false\nappLog=off\njsonLog=off\nTAMSO_MULTICAST_INTERFACE=lo\n"
                  "captions=on\nTAMSO_AUDIO_LANGUAGE=eng\n",
            "policy.ini");
        // Created after the policy is parsed, so that it records only what parsing the link
        // reports.
        MessageCapture capture;
        const LaunchUrl launch = LaunchUrl::parse(QUrl("tamso://play?" + query), 5.0, policy);
        QStringList actual;
        for (const HostPortSettings &entry : launch.sources)
            actual.append(QString("%1:%2/%3").arg(entry.host).arg(entry.port).arg(entry.protocol));
        // Compared as lists, so the order of the sources counts too.
        QCOMPARE(actual, sources);
        QStringList kept;
        for (const auto &item : launch.properties)
            kept.append(item.first);
        QCOMPARE(kept, properties);
        QCOMPARE(launch.lockedKeys, locked);
        // A fixed or refused key acts on nothing.
        QCOMPARE(launch.actions.size(), actions);
        if (!warning.isEmpty())
            QVERIFY2(capture.messages().contains(warning), qPrintable(capture.messages().join('\n')));
    }
};

// No window is needed, so this main creates only a core application and runs without a display.
QTEST_GUILESS_MAIN(SitePolicyTest)
#include "tst_sitepolicy.moc"

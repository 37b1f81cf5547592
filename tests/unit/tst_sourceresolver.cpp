// Which sources are looked up before their build, and what the answer makes of them.
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>

#include "pipelines/sourceresolver.h"

Q_DECLARE_METATYPE(HostPortSettings)

namespace {
// This process alone sees `hosts` as /etc/hosts; false without the right to.
bool privateHostsFile(const QByteArray &path)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && mount(path.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}
} // namespace

class SourceResolverTest : public QObject
{
    Q_OBJECT

private slots:
    void builtAsWritten_data()
    {
        QTest::addColumn<HostPortSettings>("source");
        QTest::newRow("a group") << HostPortSettings {"239.255.8.1", 5004, 5.0, "rtp"};
        QTest::newRow("an IPv6 group") << HostPortSettings {"ff15::8:1", 5004, 5.0, "fec"};
        QTest::newRow("a web stream") << HostPortSettings {"https://media.example.org/live.m3u8", -1, 5.0, "https"};
        QTest::newRow("a refused kind") << HostPortSettings {"files.example.org", 445, 5.0, "smb"};
    }

    void builtAsWritten()
    {
        QFETCH(HostPortSettings, source);
        SourceResolver resolver;
        QVERIFY(resolver.ready(&source));
        QVERIFY(resolver.pending().isEmpty());
        QCOMPARE(resolver.take(&source), &source);
        QVERIFY(resolver.ready(nullptr));
        QCOMPARE(resolver.take(nullptr), nullptr);
    }

    // A name that is no group fails the source and leaves nothing for its next build.
    void aNameThatIsNoGroup()
    {
        const HostPortSettings source {"localhost", 5004, 5.0, "rtp"};
        SourceResolver resolver;
        QSignalSpy refused(&resolver, &SourceResolver::notMulticast);
        QSignalSpy resolved(&resolver, &SourceResolver::resolved);
        QVERIFY(!resolver.ready(&source));
        QCOMPARE(resolver.pending(), QStringLiteral("localhost"));
        QVERIFY(refused.wait(10000));
        QCOMPARE(refused.first().first().toString(), QStringLiteral("localhost"));
        QCOMPARE(resolved.count(), 0);
        QVERIFY(resolver.pending().isEmpty());
        QCOMPARE(resolver.take(&source), &source);
    }

    // A named group is built with its address, once: a later build asks again.
    void aNamedGroup()
    {
        QTemporaryFile hosts;
        QVERIFY(hosts.open());
        hosts.write("127.0.0.1 localhost\n239.255.8.9 stream.example\n");
        hosts.flush();
        if (!privateHostsFile(QFile::encodeName(hosts.fileName())))
            QSKIP("needs a mount namespace of its own");
        const HostPortSettings source {"stream.example", 5006, 5.0, "fec"};
        SourceResolver resolver;
        QSignalSpy resolved(&resolver, &SourceResolver::resolved);
        QVERIFY(!resolver.ready(&source));
        QVERIFY(resolved.wait(10000));
        QVERIFY(resolver.ready(&source));
        const HostPortSettings *built = resolver.take(&source);
        QCOMPARE(built->host, QStringLiteral("239.255.8.9"));
        QCOMPARE(built->port, 5006);
        QCOMPARE(built->protocol, QStringLiteral("fec"));
        QCOMPARE(resolver.take(&source), &source);
        QVERIFY(!resolver.ready(&source));
        resolver.cancel();
        QVERIFY(resolver.pending().isEmpty());
    }
};

QTEST_GUILESS_MAIN(SourceResolverTest)
#include "tst_sourceresolver.moc"

// The source list: the order launches give it and the text a user sees of a source.
#include <QtTest>

#include "pipelines/sourcelist.h"

namespace {
HostPortSettings source(const QString &name, double timeout = 5.0)
{
    return {QStringLiteral("239.255.7.%1").arg(name.at(0).unicode() - 'A' + 1), 5004, timeout, QStringLiteral("rtp")};
}

// "A B": the list by the sources' names, the current one in brackets.
QString order(const SourceList &list)
{
    QStringList names;
    for (int i = 0; i < list.size(); ++i) {
        const QString name(QChar('A' + list.at(i)->host.section(QLatin1Char('.'), 3).toInt() - 1));
        names << (i == list.currentIndex() ? QStringLiteral("[%1]").arg(name) : name);
    }
    return names.join(QLatin1Char(' '));
}
} // namespace

class SourceListTest : public QObject
{
    Q_OBJECT

private slots:
    // `steps`: "+X" announces source X, "R" is a restart request, "L" carries the
    // requests out (a burst of requests is carried out once), "N" moves to the next source.
    void launches_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first launch") << "+A +B R L"
                                      << "[A] B";
        QTest::newRow("a later launch goes first") << "+A +B R L N +C +B R L"
                                                   << "[C] B A";
        QTest::newRow("the last request of a burst that announced any") << "+A +B R +C R R L"
                                                                        << "[C] A B";
        QTest::newRow("a source announced twice is listed once") << "+A +B +A R L"
                                                                 << "[A] B";
        QTest::newRow("a request without sources keeps the place") << "+A +B R L N R L"
                                                                   << "A [B]";
        QTest::newRow("announced before the request is carried out") << "+A R +B L"
                                                                     << "[A] B";
    }

    void launches()
    {
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        SourceList list({});
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step.startsWith(QLatin1Char('+')))
                list.announce(source(step.mid(1)));
            else if (step == QLatin1String("R"))
                list.takeAnnouncements();
            else if (step == QLatin1String("L"))
                list.putLaunchFirst();
            else
                list.setCurrentIndex((list.currentIndex() + 1) % list.size());
        }
        QCOMPARE(order(list), expected);
    }

    void announcedAgainTakesTheNewTimeout()
    {
        SourceList list({});
        list.announce(source(QStringLiteral("A"), 2.0));
        list.announce(source(QStringLiteral("A"), 9.0));
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0)->timeoutSeconds, 9.0);
    }

    void text_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("group") << "fec"
                               << "239.255.7.1"
                               << "fec://239.255.7.1:5004";
        QTest::newRow("IPv6 in brackets") << "rtp"
                                          << "ff15::1"
                                          << "rtp://[ff15::1]:5004";
        QTest::newRow("one sender") << "rtp"
                                    << "10.0.0.1@239.255.7.1"
                                    << "rtp://10.0.0.1@239.255.7.1:5004";
        QTest::newRow("as written when it is no address") << "rtp"
                                                          << "v1.x!fakesink"
                                                          << "rtp://v1.x!fakesink:5004";
        QTest::newRow("web stream without user, query, fragment")
            << "https"
            << "https://viewer:secret@media.example/live.m3u8?token=abc#start"
            << "https://media.example/live.m3u8";
    }

    void text()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(SourceList::text({host, 5004, 5.0, protocol}), expected);
    }

    void firstMulticastSkipsWebStreams()
    {
        const HostPortSettings web {QStringLiteral("https://media.example/a.m3u8"), -1, 5.0, QStringLiteral("https")};
        SourceList list({web, source(QStringLiteral("B")), source(QStringLiteral("C"))});
        QVERIFY(list.isWeb(0));
        QVERIFY(list.firstMulticast());
        QCOMPARE(list.firstMulticast()->host, source(QStringLiteral("B")).host);
        QVERIFY(!SourceList({web}).firstMulticast());
    }
};

QTEST_APPLESS_MAIN(SourceListTest)
#include "tst_sourcelist.moc"

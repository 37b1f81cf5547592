// The message handler and the text log, with a real file.
#include <atomic>
#include <thread>
#include <vector>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include "diagnostics/applogger.h"
#include "diagnostics/loggingglobals.h"
#include "diagnostics/logrotation.h"
#include "diagnostics/messagehandler.h"
#include "diagnostics/repeatcounter.h"

namespace {
QStringList volumeRequests;

void recordVolume(float level, const QString &text)
{
    volumeRequests.append(QStringLiteral("%1 %2").arg(double(level)).arg(text));
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly | QIODevice::Text);
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
// A text log of the test's own, not started yet, in place of the shared one while it lives.
class OwnLog
{
public:
    explicit OwnLog(const QString &path)
        : m_file(path)
        , m_logger(&m_file)
        , m_outer(appLogger)
    {
        appLogger = &m_logger;
    }
    ~OwnLog() { appLogger = m_outer; }

    AppLogger &logger() { return m_logger; }
    // Puts the shared log back and reads what this one got.
    QStringList lines()
    {
        appLogger = m_outer;
        m_file.close();
        return linesOf(m_file.fileName());
    }

private:
    QFile m_file;
    AppLogger m_logger;
    AppLogger *m_outer;
};
} // namespace

class LoggingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QStringList fileLines() { return linesOf(appLogFile.fileName()); }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(messageHandler);
        setVolumeRequestHandler(recordVolume);
        qDebug() << "before the logger";
        qWarning() << "second before the logger";
        appLogFile.setFileName(m_dir.filePath(QStringLiteral("tamso-app.log")));
        appLogger = new AppLogger(&appLogFile);
        qDebug() << "held until the log starts";
        appLogger->startLogging();
    }

    void pendingLinesAtHeadInOrder()
    {
        const QStringList lines = fileLines();
        QVERIFY(lines.size() >= 5);
        QVERIFY(lines.at(0).contains(QLatin1String("before the logger")));
        QVERIFY(lines.at(1).contains(QLatin1String(":W) second before the logger")));
        QVERIFY(lines.at(2).contains(QLatin1String("held until the log starts")));
        QVERIFY(lines.at(3).contains(QLatin1String("Tamso app started at ")));
        QVERIFY(lines.at(4).contains(QLatin1String("Tamso app path ")));
    }

    void lineLayout()
    {
        qDebug("hello");
        const QString last = fileLines().last();
        const QRegularExpression layout(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d\\.\\d\\d:\\d\\d:\\d\\d \\( [0-9a-f]{8} :D\\) hello \\[::0\\]$"));
        QVERIFY2(layout.match(last).hasMatch(), qPrintable(last));

        const QString messageWithPlaceholders = QStringLiteral("%1 %2 %6 literal");
        qInfo().noquote() << messageWithPlaceholders;
        QVERIFY(fileLines().last().contains(QLatin1String(":I) %1 %2 %6 literal [")));
    }

    void contextFromQmlLikeCaller()
    {
        QMessageLogContext context("qrc:/main.qml", 12, "onClicked", "qml");
        const QString line = formatLogLine(QtWarningMsg, context, QStringLiteral("x"));
        QVERIFY2(line.endsWith(QLatin1String(" :W) x [qrc:/main.qml:onClicked:12]")), qPrintable(line));
    }

    // One message is one line, whatever its text, file or function holds.
    void controlsEscaped()
    {
        QMessageLogContext context("qrc:/a\n.qml", 3, "f\r", "qml");
        const QString line = formatLogLine(QtWarningMsg, context,
                                           QStringLiteral("red\n2026-12-19.09:00:02 ( b8d3f26f :C) FORGED\r\x1b[2K")
                                               + QChar(0x2028) + QStringLiteral("\tend"));
        QVERIFY2(line.endsWith(QLatin1String(" :W) red\\n2026-12-19.09:00:02 ( b8d3f26f :C) "
                                             "FORGED\\r\\u001b[2K\\u2028\\tend [qrc:/a\\n.qml:f\\r:3]")),
                 qPrintable(line));
    }

    // A web page's console, however much it writes: one shortened, marked line, the rest
    // counted; its levels are not the program's, and it asks for no volume.
    void pageConsoleBounded()
    {
        ::volumeRequests.clear();
        const int before = fileLines().size();
        const QString forged = QStringLiteral("x\n2026-12-19.09:00:02 ( b8d3f26f :C) FORGED ")
            + QString(5000, QLatin1Char('y'));
        for (int i = 0; i < 20000; ++i) {
            QMessageLogger("https://cc.example/page.html", 9, nullptr, "js").warning().noquote() << forged;
            QMessageLogger("https://cc.example/page.html", 9, nullptr, "js").critical().noquote() << forged;
        }
        QMessageLogger("qrc:/main.qml", 1, nullptr, "js").info("setVolume(5)");
        const QStringList added = fileLines().mid(before);
        QCOMPARE(added.size(), 1);
        QVERIFY2(added.first().contains(QLatin1String(":I) A panel page wrote to its console "
                                                      "(https://cc.example/page.html:9): x\\n2026-12-19")),
                 qPrintable(added.first()));
        QVERIFY(added.first().size() < 600);
        QCOMPARE(::volumeRequests, QStringList());
    }

    void volumeRequests_data()
    {
        QTest::addColumn<QByteArray>("file"); // the message's context
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("request"); // level and text handed on; empty: none, and the line is logged

        const QByteArray window("qrc:/main.qml");
        QTest::newRow("whole number") << window << "setVolume(100)"
                                      << "100 100";
        QTest::newRow("one digit") << window << "setVolume(7)"
                                   << "7 7";
        QTest::newRow("cut at four characters") << window << "setVolume(42.857142)"
                                                << "42.8 42.8";
        QTest::newRow("zero") << window << "setVolume(0)"
                              << "0 0";
        QTest::newRow("above 100") << window << "setVolume(9999)"
                                   << "";
        QTest::newRow("negative") << window << "setVolume(-5)"
                                  << "";
        QTest::newRow("not a number") << window << "setVolume(1e)"
                                      << "";
        QTest::newRow("no parenthesis") << window << "setVolume"
                                        << "";
        QTest::newRow("text around it") << window << "Updating qaUrl x=setVolume(9999) true"
                                        << "";
        QTest::newRow("blank inside") << window << "setVolume( 50 )"
                                      << "";
        QTest::newRow("native code") << QByteArray() << "setVolume(50)"
                                     << "";
        QTest::newRow("another scene") << QByteArray("qrc:/VideoWindow.qml") << "setVolume(50)"
                                       << "";
        QTest::newRow("a file named like it") << QByteArray("file:///tmp/main.qml") << "setVolume(50)"
                                              << "";
    }

    void volumeRequests()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        QFETCH(QString, request);

        ::volumeRequests.clear();
        const int before = fileLines().size();
        QMessageLogger(file.isEmpty() ? nullptr : file.constData(), 7, "handleVolumeSlider")
            .debug("%s", qPrintable(message));
        const QStringList added = fileLines().mid(before);
        if (request.isEmpty()) {
            QCOMPARE(::volumeRequests, QStringList());
            QCOMPARE(added.size(), 1);
            QVERIFY2(added.first().contains(":D) " + message + " ["), qPrintable(added.first()));
        } else {
            QCOMPARE(::volumeRequests, QStringList {request});
            QCOMPARE(added, QStringList());
        }
    }

    // Lines held before the log starts are capped by count and by size; the log then tells
    // how many it never got.
    void heldLinesCapped_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("kept");

        QTest::newRow("many short lines") << PendingLines::kMaxLines + 250 << 20 << PendingLines::kMaxLines;
        QTest::newRow("a few huge lines") << 5 << 700000 << 2;
        QTest::newRow("under the caps") << 30 << 20 << 30;
    }

    void heldLinesCapped()
    {
        QFETCH(int, count);
        QFETCH(int, length);
        QFETCH(int, kept);

        OwnLog held(m_dir.filePath(QStringLiteral("held-%1.log").arg(QTest::currentDataTag())));
        for (int i = 0; i < count; ++i)
            qDebug().noquote() << QStringLiteral("held %1 ").arg(i) + QString(length, QLatin1Char('x'));
        held.logger().startLogging();

        const QStringList lines = held.lines();
        for (int i = 0; i < kept; ++i)
            QVERIFY2(lines.at(i).contains(QStringLiteral(":D) held %1 x").arg(i)), qPrintable(lines.at(i).left(80)));
        int at = kept;
        if (kept < count) {
            QVERIFY(lines.at(at).contains(
                QStringLiteral(":W) Dropped %1 lines logged before the text log started").arg(count - kept)));
            ++at;
        }
        QVERIFY(lines.at(at).contains(QLatin1String("Tamso app started at ")));
        QCOMPARE(lines.size(), at + 2);
    }

    // The lowest level leaves out what is below it, held lines too, which were logged before
    // the configuration named it.
    void lowestLevelChoosesTheLines_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("letters"); // of the held and then the live lines written

        QTest::newRow("debug") << "debug"
                               << "DIWCDIWC";
        QTest::newRow("info") << "info"
                              << "IWCIWC";
        QTest::newRow("warning, any case") << " Warning"
                                           << "WCWC";
        QTest::newRow("critical") << "critical"
                                  << "CC";
    }

    void lowestLevelChoosesTheLines()
    {
        QFETCH(QString, word);
        QFETCH(QString, letters);

        OwnLog log(m_dir.filePath(QStringLiteral("level-%1.log").arg(QTest::currentDataTag())));
        auto logEach = [](const char *when) {
            qDebug("%s debug", when);
            qInfo("%s info", when);
            qWarning("%s warning", when);
            qCritical("%s critical", when);
        };
        logEach("held");
        LogLevel lowest;
        QVERIFY(LogLevel::parse(word, &lowest));
        setLowestLogLevel(lowest);
        const auto everyLevelAgain = qScopeGuard([] { setLowestLogLevel(LogLevel()); });
        log.logger().startLogging();
        logEach("live");

        QString written;
        const QRegularExpression ours(QStringLiteral(":([DIWC])\\) (held|live) "));
        for (const QString &line : log.lines()) {
            const auto m = ours.match(line);
            if (m.hasMatch())
                written += m.captured(1);
        }
        QCOMPARE(written, letters);
    }

    void unknownLevelWordRefused()
    {
        LogLevel level;
        QVERIFY(LogLevel::parse(QStringLiteral("warning"), &level));
        for (const char *word : {"", "verbose", "warn", "3"})
            QVERIFY2(!LogLevel::parse(QLatin1String(word), &level), word);
        QVERIFY(!level.admits(QtInfoMsg));
        QVERIFY(level.admits(QtFatalMsg));
    }

    // A flood of one kind: logged once, then counted with no repeat lost and at most one
    // count line an interval; another kind is logged in full.
    void repeatsCounted()
    {
        const int intervalMs = 300;
        const qint64 floodMs = 1000;
        const int before = fileLines().size();
        RepeatCounter counter(intervalMs);
        QElapsedTimer clock;
        clock.start();
        qint64 admitted = 0;
        qint64 offered = 0;
        while (clock.elapsed() < floodMs) {
            admitted += counter.admit(QStringLiteral("udp 1"), QStringLiteral("bad datagram")) ? 1 : 0;
            ++offered;
        }
        QVERIFY(counter.admit(QStringLiteral("udp 2"), QStringLiteral("other kind")));
        QVERIFY(!counter.admit(QStringLiteral("udp 2"), QStringLiteral("other kind")));
        QCOMPARE(admitted, 1);

        const QRegularExpression countLine(
            QStringLiteral(":W\\) bad datagram \\.\\.\\. repeated (\\d+) times \\[::0\\]$"));
        auto counted = [&] {
            qint64 sum = 0;
            int lines = 0;
            for (const QString &line : fileLines().mid(before)) {
                const auto m = countLine.match(line);
                if (m.hasMatch()) {
                    sum += m.captured(1).toLongLong();
                    ++lines;
                }
            }
            return qMakePair(sum, lines);
        };
        // The last repeats come from the timer once the interval has passed.
        QTRY_COMPARE_WITH_TIMEOUT(counted().first, offered - 1, 20000);
        QVERIFY(counted().second <= floodMs / intervalMs + 2);
        QTRY_VERIFY_WITH_TIMEOUT(fileLines().last().contains(QLatin1String("other kind ... repeated 1 times")), 20000);
    }

    void manyThreadsNeverInterleave()
    {
        const int threads = 8;
        const int perThread = 500;
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < perThread; ++i)
                    qDebug().noquote() << QStringLiteral("worker %1 line %2 end").arg(t).arg(i);
            });
        }
        for (std::thread &w : workers)
            w.join();
        const QStringList lines = fileLines();
        QHash<int, int> next;
        int seen = 0;
        const QRegularExpression worker(QStringLiteral(":D\\) worker (\\d+) line (\\d+) end \\[::0\\]$"));
        for (const QString &line : lines) {
            const auto m = worker.match(line);
            if (!m.hasMatch())
                continue;
            const int t = m.captured(1).toInt();
            QCOMPARE(m.captured(2).toInt(), next.value(t));
            next[t] = next.value(t) + 1;
            ++seen;
        }
        QCOMPARE(seen, threads * perThread);
    }

    void startingTwiceLosesNothing()
    {
        const int before = fileLines().size();
        appLogger->startLogging();
        qDebug("after the second start");
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), before + 3);
        QVERIFY(lines.at(before).contains(QLatin1String("Tamso app started at ")));
        QVERIFY(lines.last().contains(QLatin1String("after the second start")));
    }

    // Starts that find the same large log at once move it aside once, and every line they
    // write afterwards lands in the one new file.
    void concurrentStartsMoveTheLogOnce()
    {
        const int threads = 8;
        for (int round = 0; round < 20; ++round) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("race.log"));
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            big.write("old run\n");
            QVERIFY(big.resize(LogRotation::kMaxSize + 1));
            big.close();

            std::atomic<bool> go {false};
            std::atomic<int> moves {0};
            std::vector<std::thread> starts;
            for (int t = 0; t < threads; ++t) {
                starts.emplace_back([&, t] {
                    while (!go.load())
                        std::this_thread::yield();
                    if (LogRotation::moveAsideIfLarge(path))
                        ++moves;
                    QFile log(path);
                    log.open(QIODevice::Append | QIODevice::Text);
                    log.write(QByteArray("start ") + QByteArray::number(t) + "\n");
                });
            }
            go = true;
            for (std::thread &s : starts)
                s.join();

            QCOMPARE(moves.load(), 1);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList {"race.log", "race.log.1"}));
            QFile old(LogRotation::copyName(path, 1));
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readLine(), QByteArray("old run\n"));
            QCOMPARE(linesOf(path).size(), threads);
        }
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"

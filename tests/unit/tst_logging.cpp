// The message handler and the text log, with a real file.
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <QtTest>

#include "app/globals.h"
#include "diagnostics/applogger.h"
#include "diagnostics/messagehandler.h"

class LoggingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QStringList fileLines()
    {
        QFile file(appLogFile.fileName());
        file.open(QIODevice::ReadOnly | QIODevice::Text);
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        qInstallMessageHandler(messageHandler);
        qDebug() << "before the logger";
        qWarning() << "second before the logger";
        appLogFile.setFileName(m_dir.filePath(QStringLiteral("tamso-app.log")));
        appLogger = new AppLogger(&appLogFile);
        qDebug() << "held until the log starts";
        qDebug() << "setVolume(" << 42.857142 << ")";
        qDebug("a longer message that mentions setVolume (77 somewhere");
        appLogger->startLogging();
    }

    void pendingLinesAtHeadInOrder()
    {
        const QStringList lines = fileLines();
        QVERIFY(lines.size() >= 5);
        QVERIFY(lines.at(0).contains(QLatin1String("before the logger")));
        QVERIFY(lines.at(1).contains(QLatin1String("(W) ")) == false);
        QVERIFY(lines.at(1).contains(QLatin1String(":W) second before the logger")));
        QVERIFY(lines.at(2).contains(QLatin1String("held until the log starts")));
        QVERIFY(lines.at(3).contains(QLatin1String("Tamso app started at ")));
        QVERIFY(lines.at(4).contains(QLatin1String("Tamso app path ")));
        QVERIFY(!fileLines().join(QLatin1Char('\n')).contains(QLatin1String("setVolume")));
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
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"

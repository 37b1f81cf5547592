// The JSON Lines writer on a real file.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "diagnostics/jsonlogger.h"

namespace {
// The array inside a nested object gives indented output several places to break a line, so a
// writer that doesn't use the compact form fails the comparisons.
QJsonDocument record(const QString &text, int minute)
{
    return QJsonDocument(QJsonObject {{"text", text},
                                      {"minute", minute},
                                      {"nested", QJsonObject {{"list", QJsonArray {1, 2.5, "three"}}}}});
}

// Compact output has no trailing line feed, so callers append '\n' to build the expected line.
QByteArray compact(const QJsonDocument &document)
{
    return document.toJson(QJsonDocument::Compact);
}
} // namespace

class JsonLoggerTest : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_dir;

    // Only builds the name; nothing is created on disk, which lets a test check that the file is
    // still absent.
    QString path() const { return m_dir->filePath("tamso-app.json"); }

    // Reads through a second handle, so it sees only what the logger's QFile has already flushed.
    // A missing file also yields an empty array, so existence has to be checked separately.
    QByteArray contents() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

private slots:
    void init()
    {
        // Runs before each test function; replacing the pointer deletes the previous directory
        // with its files, so no test sees another's log.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void offDropsRecordsThenAppendsOneLineEach()
    {
        // Declared before the logger, so it is destroyed after it and the logger's pointer stays
        // valid.
        QFile file(path());
        JsonLogger logger(&file);
        logger.write(record("before", 0));
        QVERIFY(!QFile::exists(path()));

        logger.startLogging();
        QVERIFY(QFile::exists(path()));
        QCOMPARE(contents(), QByteArray());
        logger.write(record("first", 1));
        // Flushed at once: readable from outside while the logger keeps the file open.
        QCOMPARE(contents(), compact(record("first", 1)) + '\n');
        logger.write(record("second", 2));
        QCOMPARE(contents(), compact(record("first", 1)) + '\n' + compact(record("second", 2)) + '\n');
        QVERIFY(!contents().contains(' '));
    }

    void runsAccumulate()
    {
        // An earlier run's entry stays at the head.
        QByteArray expected = compact(record("earlier", 0)) + '\n';
        {
            // The enclosing block closes this handle, flushing the entry before the first logger
            // opens the file.
            QFile earlier(path());
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write(expected);
        }
        // Each pass destroys logger and file, so the second one reopens a log that already holds
        // two lines and must end with three.
        for (int run = 1; run <= 2; ++run) {
            QFile file(path());
            JsonLogger logger(&file);
            logger.startLogging();
            logger.write(record(QString("run %1").arg(run), run));
            expected += compact(record(QString("run %1").arg(run), run)) + '\n';
            QCOMPARE(contents(), expected);
        }
        // The blank inside a string value is the only one in the file.
        QCOMPARE(contents().count(' '), 2);
    }

    void secondStartChangesNothing()
    {
        QFile file(path());
        JsonLogger logger(&file);
        logger.startLogging();
        logger.write(record("a", 1));
        // Starting again on an open log must neither truncate "a" nor stop "b" from being written.
        logger.startLogging();
        logger.write(record("b", 2));
        QCOMPARE(contents(), compact(record("a", 1)) + '\n' + compact(record("b", 2)) + '\n');
    }

    void lineFeedInStringStaysOnOneLine()
    {
        QFile file(path());
        JsonLogger logger(&file);
        logger.startLogging();
        // Holds two line feeds, a carriage return, a tab and quotes. JSON escapes them all,
        // leaving the record's terminator as the one raw line feed.
        const QString text = "line one\nline two\r\n\tend \"quoted\"";
        logger.write(record(text, 3));
        const QByteArray data = contents();
        QCOMPARE(data.count('\n'), 1);
        QVERIFY(data.endsWith('\n'));
        QVERIFY(!data.contains('\r'));
        QVERIFY(data.contains("line one\\nline two\\r\\n\\tend \\\"quoted\\\""));
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(data.trimmed(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(back.object().value("text").toString(), text);
    }

    void unopenableFileDropsRecords()
    {
        // QFile doesn't create missing parent folders, so opening fails and the later write must
        // do nothing.
        QFile file(m_dir->filePath("no-such-folder/tamso-app.json"));
        JsonLogger logger(&file);
        logger.startLogging();
        logger.write(record("lost", 1));
        QVERIFY(!file.isOpen());
        QVERIFY(!QFile::exists(file.fileName()));
    }
};

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(JsonLoggerTest)
#include "tst_jsonlogger.moc"

// Pointing GStreamer, GTK and GIO at a runtime beside the executable.
#include <QTemporaryDir>
#include <QtTest>

#include "pipelines/gstenvironment.h"
#include "messagecapture.h"

namespace {
// init() unsets these before each row and setup() checks each of them afterwards, so a variable
// missing here would go unnoticed.
const QStringList variables = {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER", "GTK_PATH", "GIO_EXTRA_MODULES"};
} // namespace

// QtTest calls the private slots: each "_data" slot supplies the rows for the slot it is named
// after, and init() and cleanup() run around every row. Rows are written with placeholders,
// because the temporary folder's path is known only at run time.
class GstEnvironmentTest : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_originalCwd;

    // Placeholders in the expectations: {app} is the application folder, absolute and clean.
    QString expand(QString text) const { return text.replace("{app}", QDir::cleanPath(m_dir->filePath("app"))); }

private slots:
    void initTestCase() { m_originalCwd = QDir::currentPath(); }

    void init()
    {
        // A new folder for every row, made the current directory so that the relative path in
        // setup() leads into it. "app" always exists, while "plugins" is made only by the rows
        // that ask for it.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(m_dir->filePath("app")));
        QVERIFY(QDir::setCurrent(m_dir->path()));
        for (const QString &name : variables)
            qunsetenv(name.toUtf8().constData());
    }

    void cleanup()
    {
        // Leaves the temporary folder before it is deleted, since some systems refuse to remove a
        // current directory.
        QDir::setCurrent(m_originalCwd);
        m_dir.reset();
    }

    void setup_data()
    {
        QTest::addColumn<bool>("plugins"); // a "plugins" folder beside the executable
        QTest::addColumn<QVariantMap>("before"); // variables set beforehand
        QTest::addColumn<QVariantMap>("after"); // the four variables afterwards; absent means unset
        QTest::addColumn<QStringList>("messages"); // every message, in any order

        const QVariantMap bundled = {{"GST_PLUGIN_SYSTEM_PATH", "{app}/plugins"},
                                     {"GST_PLUGIN_SCANNER", "{app}"},
                                     {"GTK_PATH", "{app}"},
                                     {"GIO_EXTRA_MODULES", "{app}"}};
        // The doubled spaces are real: qDebug puts a space between items, and the literals bring
        // their own. The order follows `variables`, which the next row relies on.
        const QStringList fourSet = {"D: Setting  \"GST_PLUGIN_SYSTEM_PATH\"  to  \"{app}/plugins\"",
                                     "D: Setting  \"GST_PLUGIN_SCANNER\"  to  \"{app}\"",
                                     "D: Setting  \"GTK_PATH\"  to  \"{app}\"",
                                     "D: Setting  \"GIO_EXTRA_MODULES\"  to  \"{app}\""};

        QTest::newRow("bundled runtime") << true << QVariantMap() << bundled << fourSet;

        QVariantMap kept = bundled;
        kept.insert("GTK_PATH", "/site/gtk");
        QStringList keptMessages = fourSet;
        // Index 2 is the GTK_PATH message; the other three variables are still expected to be set.
        keptMessages.replace(2, "D: Skipping set of  \"GTK_PATH\" already set, existing value used is: \"/site/gtk\"");
        QTest::newRow("value already set is kept")
            << true << QVariantMap {{"GTK_PATH", "/site/gtk"}} << kept << keptMessages;

        // GIO_EXTRA_MODULES exists but is empty, and the bundled value must still replace it.
        QTest::newRow("empty value counts as unset")
            << true << QVariantMap {{"GIO_EXTRA_MODULES", ""}} << bundled << fourSet;

        const QString systemRuntime =
            "D: No plugins folder beside the executable, using the system's GStreamer runtime";
        QTest::newRow("system runtime without a plugins folder")
            << false << QVariantMap() << QVariantMap() << QStringList {systemRuntime};
        // Without a plugins folder nothing may be written, so the value set beforehand must come
        // out unchanged and without a "Skipping" message.
        QTest::newRow("system runtime leaves set values alone")
            << false << QVariantMap {{"GST_PLUGIN_SYSTEM_PATH", "/opt/gst"}}
            << QVariantMap {{"GST_PLUGIN_SYSTEM_PATH", "/opt/gst"}} << QStringList {systemRuntime};
    }

    void setup()
    {
        QFETCH(bool, plugins);
        QFETCH(QVariantMap, before);
        QFETCH(QVariantMap, after);
        QFETCH(QStringList, messages);

        if (plugins)
            QVERIFY(QDir().mkpath(m_dir->filePath("app/plugins")));
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toString().toUtf8());

        // Created after the preparations, so that only messages of the call under test are
        // compared.
        MessageCapture capture;
        // A relative folder with a redundant part: the values must still be absolute and clean.
        setupGstEnvironment(QDir("app/./plugins/.."));

        for (const QString &name : variables) {
            const QByteArray key = name.toUtf8();
            if (after.contains(name)) {
                // Presence is checked apart from the value, because qEnvironmentVariable gives an
                // empty string for an unset variable too.
                QVERIFY2(qEnvironmentVariableIsSet(key.constData()), key.constData());
                QCOMPARE(qEnvironmentVariable(key.constData()), expand(after.value(name).toString()));
            } else {
                QVERIFY2(!qEnvironmentVariableIsSet(key.constData()), key.constData());
            }
        }
        QStringList expected;
        for (const QString &text : messages)
            expected.append(expand(text));
        QStringList actual = capture.messagesWithLevel();
        // Sorting both lists leaves the order open but still catches a missing, additional or
        // repeated message.
        expected.sort();
        actual.sort();
        QCOMPARE(actual, expected);
    }

    void setEnvIfUnset_data()
    {
        QTest::addColumn<QString>("current"); // null: unset
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("value"); // afterwards
        QTest::addColumn<QStringList>("messages");

        // "{dir}" stands for the temporary folder. The result tells whether the value is usable,
        // not whether it was written: the row with the missing path expects false and yet the new
        // value.
        QTest::newRow("existing folder") << QString() << "{dir}" << true << "{dir}"
                                         << QStringList {"D: Setting  \"TAMSO_TEST_VAR\"  to  \"{dir}\""};
        QTest::newRow("existing file") << QString() << "{dir}/file" << true << "{dir}/file"
                                       << QStringList {"D: Setting  \"TAMSO_TEST_VAR\"  to  \"{dir}/file\""};
        QTest::newRow("missing path is written all the same")
            << QString() << "{dir}/missing" << false << "{dir}/missing"
            << QStringList {"W: Invalid path to file or directory for G* variable , this app may be unable to find "
                            "supporting plugins:  \"TAMSO_TEST_VAR\" ( \"{dir}/missing\" )",
                            "D: Setting  \"TAMSO_TEST_VAR\"  to  \"{dir}/missing\""};
        // The given path does not exist, but the result is true and no warning appears: a value
        // already present wins before the path is looked at.
        QTest::newRow("already set") << "kept"
                                     << "{dir}/missing" << true << "kept"
                                     << QStringList {"D: Skipping set of  \"TAMSO_TEST_VAR\" already set, existing "
                                                     "value used is: \"kept\""};
    }

    void setEnvIfUnset()
    {
        QFETCH(QString, current);
        QFETCH(QString, path);
        QFETCH(bool, result);
        QFETCH(QString, value);
        QFETCH(QStringList, messages);

        // Takes its text by value, because QString::replace changes the string it is called on.
        const auto fill = [this](QString text) { return text.replace("{dir}", m_dir->path()); };
        // Only the "existing file" row needs this file; the other rows are not affected by it.
        QFile file(m_dir->filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Null and empty differ here: a null `current` unsets the variable, an empty one would set
        // it to nothing.
        if (current.isNull())
            qunsetenv("TAMSO_TEST_VAR");
        else
            qputenv("TAMSO_TEST_VAR", current.toUtf8());

        MessageCapture capture;
        // The leading :: reaches the free function, which this slot of the same name would
        // otherwise hide.
        QCOMPARE(::setEnvIfUnset("TAMSO_TEST_VAR", fill(path)), result);
        QCOMPARE(qEnvironmentVariable("TAMSO_TEST_VAR"), fill(value));
        // Unlike in setup(), nothing is sorted: for a missing path the warning has to come before
        // the "Setting" message.
        QStringList expected;
        for (const QString &text : messages)
            expected.append(fill(text));
        QCOMPARE(capture.messagesWithLevel(), expected);
    }
};

// Creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(GstEnvironmentTest)
#include "tst_gstenvironment.moc"

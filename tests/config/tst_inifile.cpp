// Finding and reading "tamso.ini", and handing its values out at start-up.
#include <sys/stat.h>

#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "app/globals.h"
#include "app/inifileloader.h"
#include "app/tamsoapp.h"
#include "diagnostics/applogger.h"
#include "diagnostics/jsonlogger.h"
#include "diagnostics/loggingglobals.h"
#include "diagnostics/messagehandler.h"
#include "messagecapture.h"

namespace {
// Turns the record into a map, so that one comparison covers it and rows can name just the fields
// they change. A field left out here is not compared by loader().
QVariantMap asMap(const IniSettings &s)
{
    return {
        {"trace", s.trace},
        {"appLog", s.appLog},
        {"jsonLog", s.jsonLog},
        {"useTestPattern", s.useTestPattern},
        {"qaUrl", s.qaUrl},
        {"skin", s.skin},
        {"simulateProtocolHandler", s.simulateProtocolHandler},
        {"ccUrl", s.ccUrl},
        {"logo", s.logo},
        {"headerColor", s.headerColor},
        {"ignoreCertificateErrors", s.ignoreCertificateErrors},
        {"captions", s.captions},
        {"simulateStats", s.simulateStats},
        {"ignoreRemoteSessionDetection", s.ignoreRemoteSessionDetection},
        {"writeToConsole", s.writeToConsole},
    };
}

// Starts from a default-constructed record and replaces the named fields, so every field a row
// does not name is checked to have kept its default.
QVariantMap withDefaults(const QVariantMap &overrides)
{
    QVariantMap expected = asMap(IniSettings());
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) {
        // A misspelt field name in a row would otherwise add an entry that no record can match.
        Q_ASSERT(expected.contains(it.key()));
        expected.insert(it.key(), it.value());
    }
    return expected;
}

// Writes the bytes as given, without text mode, which the row with CRLF line ends depends on. An
// existing file is truncated, so a second call replaces the content. The folder must already
// exist.
bool writeFile(const QString &path, const QString &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(content.toUtf8()) == content.toUtf8().size();
}

// Content that makes the place a FIFO instead of a file.
const QString fifo = QStringLiteral("<fifo>");

// The places a configuration can come from; "envMissing" names a file that is not there.
const QStringList places = {"env", "envMissing", "cwd", "cwdTxt", "home", "homeTxt", "homeDir", "site"};

// The variables that rows set through a file or directly. init() unsets them, so a row that uses a
// further variable needs it listed here, or its value leaks into the rows after it.
const QStringList environmentKeys = {"GST_TAMSO_CFG_A",           "GX_TAMSO_CFG",
                                     "Gibberish_tamso",           "TAMSO_CFG_VALUE",
                                     "GST_TAMSO_CFG_REPLACED",    "gst_tamso_cfg_lower",
                                     "GST_TAMSO_CFG_EMPTY",       "TAMSO_RECEIVE_LATENCY_MS",
                                     "TAMSO_MULTICAST_INTERFACE", "TAMSO_GPU_COLOR_CONVERSION"};
} // namespace

// Tests three stages: IniFileLoader alone in loader(), the start-up function in startUp(), and
// start-up followed by a link in precedence(). Each row gets its own home and current directory,
// while the application object, the environment and the log globals are shared by all rows and so
// are reset in init() and cleanup().
class IniFileTest : public QObject
{
    Q_OBJECT

    TamsoApp *m_app = nullptr;
    QString m_originalCwd;
    QScopedPointer<QTemporaryDir> m_dir;

    QString home() const { return m_dir->filePath("home"); }
    QString cwd() const { return m_dir->filePath("cwd"); }

    // Gives the path as the loader itself reports it, hence the relative "./" for the current
    // directory. A name not handled before the last line ends up as "homeTxt"; layOut() rejects
    // unknown names before that can matter.
    QString pathFor(const QString &place) const
    {
        if (place == "env" || place == "envMissing")
            return m_dir->filePath(place == "env" ? "elsewhere/site.ini" : "elsewhere/missing.ini");
        if (place == "cwd")
            return "./tamso.ini";
        if (place == "cwdTxt")
            return "./tamso.ini.txt";
        if (place == "home" || place == "homeDir")
            return home() + "/tamso.ini";
        // This file lies outside m_dir, so it does not vanish with it and init() has to delete it.
        if (place == "site")
            return IniFileLoader::siteFolder() + "/tamso.ini";
        return home() + "/tamso.ini.txt";
    }

    // Lays the files out; the place "homeDir" is a folder named like the file.
    bool layOut(const QVariantMap &files)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // Makes a misspelt place fail the row instead of writing to the wrong file.
            if (!places.contains(it.key()))
                return false;
            // Creates nothing here; only the variable set at the end points to the absent file.
            if (it.key() == "envMissing")
                continue;
            if (it.key() == "homeDir") {
                if (!QDir().mkpath(pathFor("homeDir")))
                    return false;
                continue;
            }
            if (it.value() == fifo) {
                // Opening a FIFO for reading blocks until a writer comes, so a loader that did not
                // check the file type would hang here.
                if (mkfifo(QFile::encodeName(pathFor(it.key())).constData(), 0600) != 0)
                    return false;
                continue;
            }
            if (!writeFile(pathFor(it.key()), it.value().toString()))
                return false;
        }
        // The variable is set only when a row names one of its two places; otherwise it stays
        // unset from init().
        if (files.contains("env"))
            qputenv("TAMSO_CONFIG_INI", pathFor("env").toUtf8());
        else if (files.contains("envMissing"))
            qputenv("TAMSO_CONFIG_INI", pathFor("envMissing").toUtf8());
        return true;
    }

    // Replaces each "{place}" by its file path. "{home}" becomes the ini file in the home folder
    // and "{homeFolder}" the folder itself; the closing brace keeps the first from matching inside
    // the second.
    QString expand(QString text) const
    {
        for (const QString &place : places)
            text.replace("{" + place + "}", pathFor(place));
        return text.replace("{homeFolder}", home());
    }

    // Returns the log globals to their state before start-up. programWideCopies() also calls it
    // between two set-ups within one test. Deleting a logger that is still null does nothing, so
    // it can run after tests that never set up logging.
    static void closeLogs()
    {
        appLogFile.close();
        jsonLogFile.close();
        delete appLogger;
        appLogger = nullptr;
        delete jsonLogger;
        jsonLogger = nullptr;
    }

public:
    // Keeps the pointer without owning it; the application must outlive the test object.
    explicit IniFileTest(TamsoApp *app)
        : m_app(app)
    {
    }

private slots:
    void initTestCase()
    {
        m_originalCwd = QDir::currentPath();
        // The site-wide folder must be the scratch folder that private_sysconfdir.py mounts,
        // never the machine's own.
        const QString site = IniFileLoader::siteFolder();
        // Two conditions: the wrapper script has announced this very folder, and the folder is the
        // root of its own mount. When this fails, QtTest runs no test function, so init() never
        // gets to delete files in a real configuration folder.
        QVERIFY2(qEnvironmentVariable("TAMSO_TEST_PRIVATE_SYSCONFDIR") == site && QStorageInfo(site).rootPath() == site,
                 qPrintable("run through tests/config/private_sysconfdir.py " + site));
    }

    void init()
    {
        // Assigning a new folder also removes the one before it, should cleanup() not have done
        // so.
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(home()) && QDir().mkpath(cwd()) && QDir().mkpath(m_dir->filePath("elsewhere")));
        // Qt takes the home folder from HOME on Unix, so this turns both the search for the ini
        // file and the log files towards the scratch folder.
        qputenv("HOME", home().toUtf8());
        qunsetenv("TAMSO_CONFIG_INI");
        QVERIFY(QDir::setCurrent(cwd()));
        for (const QString &key : environmentKeys)
            qunsetenv(key.toUtf8().constData());
        // One TamsoApp serves every row, so whatever an earlier row's files, link or policy left
        // in it must go.
        m_app->m_properties.clear();
        m_app->m_hostPortSettings.clear();
        m_app->m_failureMessageUrl.clear();
        m_app->m_sitePolicy = SitePolicy();
        // The results are ignored on purpose, since most rows leave neither file behind.
        QFile::remove(pathFor("site"));
        QFile::remove(IniFileLoader::policyPath());
    }

    void cleanup()
    {
        // The log files lie in the scratch home, so they are closed before m_dir is removed.
        closeLogs();
        // The level is program-wide; without this, a row that raises it would filter messages in
        // later rows.
        setLowestLogLevel(LogLevel());
        // Leaves the scratch folder before it is deleted.
        QDir::setCurrent(m_originalCwd);
        qunsetenv("TAMSO_CONFIG_INI");
        m_dir.reset();
    }

    void loader_data()
    {
        QTest::addColumn<QVariantMap>("files"); // place -> content
        QTest::addColumn<QString>("found"); // place of the file taken, empty for none
        QTest::addColumn<QVariantMap>("settings"); // fields that differ from the defaults
        QTest::addColumn<QStringList>("logged"); // messages that must appear, as written
        QTest::addColumn<QStringList>("notLogged"); // texts that must appear in no message
        QTest::addColumn<QVariantMap>("environment"); // variables the file must have set

        const QStringList none;
        const QVariantMap noVars;

        // All three files exist with different skins, so the skin shows which one was read. The
        // absent "current directory" message shows that the search stops at the first hit.
        QTest::newRow("variable wins over current directory")
            << QVariantMap {{"env", "skin=site"}, {"cwd", "skin=cwd"}, {"home", "skin=home"}} << "env"
            << QVariantMap {{"skin", "site"}} << QStringList {"Using env var for ini file:  \"{env}\""}
            << QStringList {"current directory"} << noVars;
        // The file's content is left empty because layOut() writes nothing for "envMissing".
        QTest::newRow("variable naming no file falls back silently")
            << QVariantMap {{"envMissing", ""}, {"cwd", "skin=cwd"}} << "cwd" << QVariantMap {{"skin", "cwd"}}
            << QStringList {"Found ini file in current directory", "File path is :  \"./tamso.ini\""}
            << QStringList {"env var", "missing.ini"} << noVars;
        QTest::newRow("current directory wins over home")
            << QVariantMap {{"cwd", "skin=cwd"}, {"home", "skin=home"}} << "cwd" << QVariantMap {{"skin", "cwd"}}
            << none << QStringList {"searching home"} << noVars;
        // `logged` entries must equal whole messages, including the double spaces that come from
        // qDebug. `notLogged` entries are only searched for as parts, so ".txt" rules out any
        // mention of the second form.
        QTest::newRow("home")
            << QVariantMap {{"home", "skin=home"}} << "home" << QVariantMap {{"skin", "home"}}
            << QStringList {"Did not find ini file ( \"tamso.ini\" ) in current directory, now searching home:  "
                            "\"{homeFolder}\"",
                            "Searching for ini in home:  \"{home}\"", "Found ini file:  \"{home}\""}
            << QStringList {".txt"} << noVars;
        QTest::newRow("home wins over the .txt form")
            << QVariantMap {{"home", "skin=ini"}, {"homeTxt", "skin=txt"}} << "home" << QVariantMap {{"skin", "ini"}}
            << none << QStringList {".txt extension"} << noVars;
        QTest::newRow(".txt form in home")
            << QVariantMap {{"homeTxt", "skin=txt"}} << "homeTxt" << QVariantMap {{"skin", "txt"}}
            << QStringList {"Found ini file (with .txt extension):  \"{homeTxt}\""} << none << noVars;
        // The ".txt" file in the current directory is there as a decoy: it must not count as the
        // user's file.
        QTest::newRow("site-wide file when the user has none")
            << QVariantMap {{"site", "skin=site"}, {"cwdTxt", "skin=txt"}} << "site" << QVariantMap {{"skin", "site"}}
            << QStringList {"Searching for the site-wide ini file:  \"{site}\"",
                            "Found site-wide ini file:  \"{site}\""}
            << none << noVars;
        // The user's file is merged over the site-wide one key by key: a key of the user's
        // replaces the site's lines of it, the site's other keys stay.
        for (const QString &place : QStringList {"env", "cwd", "home", "homeTxt"}) {
            // For "cwd", skin becomes "cwd" and both skin lines of the site file are dropped, so
            // "site2" may not even appear in a message. The user's qaUrl2 also replaces the site's
            // qaUrl, since both spellings mean one setting. appLog and logo come through from the
            // site file.
            QTest::addRow("%s merged over the site-wide file", qPrintable(place))
                << QVariantMap {{place, "skin=" + place + "\nqaUrl2=https://qa.example.invalid/" + place},
                                {"site",
                                 "appLog\nskin=site\nskin=site2\nlogo=site.png\nqaUrl=https://qa.example.invalid/site"}}
                << place
                << QVariantMap {{"skin", place},
                                {"appLog", true},
                                {"logo", "site.png"},
                                {"qaUrl", "https://qa.example.invalid/" + place}}
                << QStringList {"Found site-wide ini file:  \"{site}\""} << QStringList {"site2"} << noVars;
        }
        // With no other file about, skipping the FIFO leaves nothing found.
        QTest::newRow("FIFO as the site-wide file is skipped")
            << QVariantMap {{"site", fifo}} << "" << QVariantMap()
            << QStringList {"Skipping  \"{site}\" : not a regular file"} << QStringList {"Found site-wide"} << noVars;
        QTest::newRow(".txt form not looked for in current directory")
            << QVariantMap {{"cwdTxt", "skin=txt"}} << "" << QVariantMap() << none << none << noVars;
        QTest::newRow("nothing anywhere") << QVariantMap() << "" << QVariantMap() << none << none << noVars;
        // The colon and space in the excluded text matter: the ".txt" file found next is reported
        // as "Found ini file (with .txt extension)", which must not match.
        QTest::newRow("folder named like the file is skipped")
            << QVariantMap {{"homeDir", ""}, {"homeTxt", "skin=txt"}} << "homeTxt" << QVariantMap {{"skin", "txt"}}
            << QStringList {"Skipping  \"{home}\" : not a regular file"} << QStringList {"Found ini file: "} << noVars;
        QTest::newRow("FIFO in current directory is skipped, home taken")
            << QVariantMap {{"cwd", fifo}, {"home", "skin=home"}} << "home" << QVariantMap {{"skin", "home"}}
            << QStringList {"Skipping  \"./tamso.ini\" : not a regular file"} << none << noVars;
        // The variable is passed over like one that names no file; here no other place has a file,
        // so the search ends empty.
        QTest::newRow("FIFO named by the variable is skipped")
            << QVariantMap {{"env", fifo}} << "" << QVariantMap()
            << QStringList {"Skipping  \"{env}\" : not a regular file"} << QStringList {"Using env var"} << noVars;

        // A line that runs over the size limit is not applied, nor anything after it.
        QString big = "skin=first\n";
        // Padding stops once at most 10 characters are left below the limit. The logo line that
        // follows has 22 with its line end, so it must end beyond the limit, and "skin=late" lies
        // wholly past it. The text is ASCII, so characters and bytes count the same.
        while (big.size() < IniFileLoader::kMaxFileSize - 10)
            big += "# padding line\n";
        big += "logo=across-the-limit\nskin=late\n";
        const QString limit = QString::number(IniFileLoader::kMaxFileSize);
        QTest::newRow("file over the size limit")
            << QVariantMap {{"home", big}} << "home" << QVariantMap {{"skin", "first"}}
            << QStringList {"The ini file  \"{home}\"  is larger than  " + limit
                            + "  bytes: only the lines within its first  " + limit + "  bytes are read"}
            << QStringList {"late", "across"} << noVars;

        // Even "false", "0", "no" and an empty value switch the setting on; just leaving the key
        // out keeps it off.
        QTest::newRow("switches count by presence, whatever the value")
            << QVariantMap {{"home",
                             "appLog=false\njsonLog=0\nuseTestPattern=no\nwriteToConsole=false\n"
                             "simulateStats=\nignoreRemoteSessionDetection=false\n"}}
            << "home"
            << QVariantMap {{"appLog", true},         {"jsonLog", true},       {"useTestPattern", true},
                            {"writeToConsole", true}, {"simulateStats", true}, {"ignoreRemoteSessionDetection", true}}
            << QStringList {"Using test pattern by if pipeline not otherwise set", "Simulating statistics",
                            "Ignoring detection of remote sessions"}
            << QStringList {"not recognized"} << noVars;
        // The prefix match is case-sensitive: "qaUrl2" and "ccUrlEnglish" pass, while "qaurl"
        // differs in case and "ccUr" is shorter than the prefix, so both are reported as unknown.
        QTest::newRow("keys that begin with qaUrl or ccUrl")
            << QVariantMap {{"home",
                             "qaUrl2=https://qa.example.invalid/\nccUrlEnglish=https://cc.example.invalid/\n"
                             "qaurl=lower\nccUr=short\n"}}
            << "home"
            << QVariantMap {{"qaUrl", "https://qa.example.invalid/"}, {"ccUrl", "https://cc.example.invalid/"}}
            << QStringList {"Using  \"https://qa.example.invalid/\"  for qaUrl",
                            "Using  \"https://cc.example.invalid/\"  for ccUrl",
                            "ini key not recognized, you might have a typo:  \"qaurl\"",
                            "ini key not recognized, you might have a typo:  \"ccUr\""}
            << none << noVars;
        // The line is split at the first = only: "logo==a" gives the key "logo" and the value
        // "=a". A key without any = has an empty value, and headerColor is still logged that way.
        QTest::newRow("value keeps every = after the first")
            << QVariantMap {{"home",
                             "trace=239.255.1.1:5000=x=\nlogo==a\nqaUrl=https://qa.example.invalid/?a=1&b=2\n"
                             "headerColor\n"}}
            << "home"
            << QVariantMap {{"trace", "239.255.1.1:5000=x="},
                            {"logo", "=a"},
                            {"qaUrl", "https://qa.example.invalid/?a=1&b=2"}}
            << QStringList {"Trace mode on", "Using  \"\"  for headerColor"} << none << noVars;
        // The second trace line replaces the first, and the skin line between them is unaffected.
        QTest::newRow("later occurrence wins")
            << QVariantMap {{"home", "trace=239.255.1.1:5000\nskin=webex\ntrace=239.255.1.2:6000\n"}} << "home"
            << QVariantMap {{"trace", "239.255.1.2:6000"}, {"skin", "webex"}} << none << none << noVars;
        // Comments, blank lines and a line with nothing before its = are dropped silently. A
        // section header is reported as an unknown key but does not stop the reading: the skin
        // line after it still applies.
        QTest::newRow("comments, blank lines, empty keys, section header")
            << QVariantMap {{"home", "# site settings\n#skin=webex\n\n=orphan\n[Tamso]\nskin=google\n\n"}} << "home"
            << QVariantMap {{"skin", "google"}}
            << QStringList {"ini key not recognized, you might have a typo:  \"[Tamso]\"", "Setting skin to \"google\""}
            << QStringList {"webex", "orphan", "site settings"} << noVars;
        // Nothing is trimmed, so "skin " with its blank is an unknown key and " red " keeps both
        // blanks as a value.
        QTest::newRow("blanks around = are part of key and value")
            << QVariantMap {{"home", "skin = webex\n logo=x\nheaderColor= red \n"}} << "home"
            << QVariantMap {{"headerColor", " red "}}
            << QStringList {"ini key not recognized, you might have a typo:  \"skin \"",
                            "ini key not recognized, you might have a typo:  \" logo\""}
            << none << noVars;
        // The carriage return must be gone from values and keys alike: "appLog" with one at its
        // end would not be recognized.
        QTest::newRow("CRLF line ends") << QVariantMap {{"home", "skin=webex\r\nlogo=l.png\r\nappLog\r\n"}} << "home"
                                        << QVariantMap {{"skin", "webex"}, {"logo", "l.png"}, {"appLog", true}} << none
                                        << QStringList {"\r"} << noVars;
        // ignoreCertificateErrors is kept as text and not as a switch, so "false" stays "false"
        // instead of counting by presence.
        QTest::newRow("text values as written")
            << QVariantMap {{"home",
                             "simulateProtocolHandler=tamso://x?globalUrl=rtp://239.255.1.1:5004\n"
                             "headerColor=#10a0ff\nignoreCertificateErrors=false\n"}}
            << "home"
            << QVariantMap {{"simulateProtocolHandler", "tamso://x?globalUrl=rtp://239.255.1.1:5004"},
                            {"headerColor", "#10a0ff"},
                            {"ignoreCertificateErrors", "false"}}
            << QStringList {"Processing protocol handler simulator \"tamso://x?globalUrl=rtp://239.255.1.1:5004\"",
                            "Simulating protocol handler", "Using  \"#10a0ff\"  for headerColor",
                            "ignoreCertificateErrors found"}
            << none << noVars;
        // A capital G or the prefix TAMSO_ is enough, so even "Gibberish_tamso" is exported, while
        // the lower-case "gst_" key is only reported. An empty value still sets the variable.
        QTest::newRow("G and TAMSO_ keys become environment variables")
            << QVariantMap {{"home",
                             "GST_TAMSO_CFG_A=3\nGX_TAMSO_CFG=a=b\nGibberish_tamso=yes\nTAMSO_CFG_VALUE=v\n"
                             "GST_TAMSO_CFG_REPLACED=new\nGST_TAMSO_CFG_EMPTY=\ngst_tamso_cfg_lower=1\n"}}
            << "home" << QVariantMap()
            << QStringList {"Setting environment variable:  \"3\"  for  \"GST_TAMSO_CFG_A\"",
                            "Setting environment variable:  \"a=b\"  for  \"GX_TAMSO_CFG\"",
                            "ini key not recognized, you might have a typo:  \"gst_tamso_cfg_lower\""}
            << none
            << QVariantMap {{"GST_TAMSO_CFG_A", "3"}, {"GX_TAMSO_CFG", "a=b"},           {"Gibberish_tamso", "yes"},
                            {"TAMSO_CFG_VALUE", "v"}, {"GST_TAMSO_CFG_REPLACED", "new"}, {"GST_TAMSO_CFG_EMPTY", ""}};
    }

    void loader()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QString, found);
        QFETCH(QVariantMap, settings);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, notLogged);
        QFETCH(QVariantMap, environment);

        // Gives the last row of loader_data() an older value to replace; init() unsets it again
        // before the next row.
        qputenv("GST_TAMSO_CFG_REPLACED", "old");
        QVERIFY(layOut(files));

        MessageCapture capture;
        IniFileLoader loader;
        // An empty `found` means that find() must fail, and then settings() has to stay null
        // because read() is never called.
        QCOMPARE(loader.find(), !found.isEmpty());
        if (found.isEmpty()) {
            QVERIFY(!loader.settings());
        } else {
            QCOMPARE(loader.path(), pathFor(found));
            // find() only chooses the file; the record exists after read().
            loader.read();
            QVERIFY(loader.settings());
            QCOMPARE(asMap(*loader.settings()), withDefaults(settings));
        }

        const QStringList &messages = capture.messages();
        // This looks for a whole list entry, so a message that merely contains the text does not
        // pass.
        for (const QString &text : logged)
            QVERIFY2(messages.contains(expand(text)), qPrintable(expand(text) + "\nnot in:\n" + messages.join('\n')));
        for (const QString &text : notLogged) {
            for (const QString &message : messages)
                QVERIFY2(!message.contains(text), qPrintable(message));
        }
        for (auto it = environment.cbegin(); it != environment.cend(); ++it) {
            const QByteArray name = it.key().toUtf8();
            // Presence is checked separately, because an unset variable would also compare equal
            // to the expected empty value.
            QVERIFY2(qEnvironmentVariableIsSet(name.constData()), name.constData());
            QCOMPARE(qEnvironmentVariable(name.constData()), it.value().toString());
        }
        // Only the row about environment variables has this key in its file, so the check is
        // limited to rows that expect variables.
        if (!environment.isEmpty())
            QVERIFY(!qEnvironmentVariableIsSet("gst_tamso_cfg_lower"));
        // The test deletes the record itself; for rows without a file this is a null pointer,
        // which delete accepts.
        delete loader.settings();
    }

    // A file found but gone before it is read gives no record.
    void fileGoneBeforeRead()
    {
        QVERIFY(writeFile(pathFor("home"), "skin=webex\n"));
        MessageCapture capture;
        IniFileLoader loader;
        QVERIFY(loader.find());
        // Removed between find() and read(), so the loader holds a path that no longer opens. It
        // has to report this and leave the record null rather than hand out one filled with
        // defaults.
        QVERIFY(QFile::remove(pathFor("home")));
        loader.read();
        QVERIFY(!loader.settings());
        QVERIFY(capture.messages().contains("Cannot find tamso.ini file to load"));
    }

    void startUp_data()
    {
        QTest::addColumn<QString>("ini"); // null: no file at all
        QTest::addColumn<QVariantMap>("properties"); // the application object's display settings after
        QTest::addColumn<bool>("appLogOpen");
        QTest::addColumn<bool>("jsonLogOpen");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("notLogged");

        // The null string means that no file is written, which is not the same as an empty file.
        QTest::newRow("no file") << QString() << QVariantMap() << false << false
                                 << QStringList {"No config file found, skipping setup"}
                                 << QStringList {"Found ini file"};
        // trace and appLogX are in the file but not among the expected properties. appLogX must
        // not open the text log either: appLog needs its exact name, unlike qaUrl, which accepts a
        // longer key.
        QTest::newRow("seven display settings under their own names")
            << "qaUrl2=https://qa.example.invalid/\nlogo=logo.png\nheaderColor=#123456\nignoreCertificateErrors=yes\n"
               "skin=webex\nccUrl=https://cc.example.invalid/\ntrace=239.255.1.1:5000\nappLogX=1\ncaptions=on\n"
            << QVariantMap {{"qaUrl", "https://qa.example.invalid/"},
                            {"logo", "logo.png"},
                            {"headerColor", "#123456"},
                            {"ignoreCertificateErrors", "yes"},
                            {"skin", "webex"},
                            {"ccUrl", "https://cc.example.invalid/"},
                            {"captions", "on"}}
            << false << false << QStringList {"Found ini file", "Read ini file"} << QStringList {"Turning on"};
        // skin and qaUrl are present but empty, so the application object must have no entry for
        // them at all.
        QTest::newRow("empty values are not written")
            << "skin=\nlogo=logo.png\nqaUrl=\n"
            << QVariantMap {{"logo", "logo.png"}} << false << false << QStringList() << QStringList();
        // The two switches work together: writeToConsole only extends a text log that appLog has
        // turned on. The next row gives it alone and expects no effect.
        QTest::newRow("text log with console")
            << "appLog=false\nwriteToConsole\n"
            << QVariantMap() << true << false
            << QStringList {"Turning on app logging from config", "Writing also to console from config"}
            << QStringList {"JSON"};
        QTest::newRow("console without text log does nothing") << "writeToConsole\n"
                                                               << QVariantMap() << false << false << QStringList()
                                                               << QStringList {"Turning on", "Writing also to console"};
        QTest::newRow("JSON log") << "jsonLog\n"
                                  << QVariantMap() << false << true << QStringList {"Turning on JSON log from config"}
                                  << QStringList {"app logging"};
    }

    void startUp()
    {
        QFETCH(QString, ini);
        QFETCH(QVariantMap, properties);
        QFETCH(bool, appLogOpen);
        QFETCH(bool, jsonLogOpen);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, notLogged);

        // Always written to the home folder, the place the log files are expected in as well.
        if (!ini.isNull())
            QVERIFY(writeFile(pathFor("home"), ini));

        MessageCapture capture;
        IniSettings *settings = setupLoggersAndConfig(*m_app);
        // A record comes back exactly when there was a file, whatever the file contained.
        QCOMPARE(settings != nullptr, !ini.isNull());

        // Copied entry by entry into the type of the expected column; comparing the whole map also
        // catches a property that should not be there.
        QVariantMap actual;
        for (auto it = m_app->m_properties.cbegin(); it != m_app->m_properties.cend(); ++it)
            actual.insert(it.key(), it.value());
        QCOMPARE(actual, properties);

        // Both loggers and both file names have to be set up in every row, even with logging off;
        // only opening the files depends on the settings.
        QVERIFY(appLogger && jsonLogger);
        QCOMPARE(appLogFile.fileName(), home() + "/tamso-app.log");
        QCOMPARE(jsonLogFile.fileName(), home() + "/tamso-app.json");
        QCOMPARE(appLogFile.isOpen(), appLogOpen);
        QCOMPARE(jsonLogFile.isOpen(), jsonLogOpen);
        // A log that is off must not leave an empty file behind, which isOpen() alone would not
        // show.
        QCOMPARE(QFile::exists(home() + "/tamso-app.log"), appLogOpen);
        QCOMPARE(QFile::exists(home() + "/tamso-app.json"), jsonLogOpen);

        const QStringList &messages = capture.messages();
        // value(0) gives an empty string when nothing was logged, so the comparison fails cleanly
        // instead of reading past the list.
        QCOMPARE(messages.value(0), QString("About to load ini file"));
        for (const QString &text : logged)
            QVERIFY2(messages.contains(text), qPrintable(text + "\nnot in:\n" + messages.join('\n')));
        for (const QString &text : notLogged) {
            for (const QString &message : messages)
                QVERIFY2(!message.contains(text), qPrintable(message));
        }
        delete settings;
    }

    // Who wins, lowest first: built-in, site defaults, user file, environment, link; the
    // site policy over all of them, each attempt against it refused by name.
    void precedence_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QVariantMap>("environment");
        QTest::addColumn<QString>("link"); // query items besides the source
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("refused"); // by whom, with the key as they wrote it

        const QVariantMap noVars;
        const QStringList none;
        // Builds the refusal text, for example "Refusing skin from the link: fixed by the site
        // policy".
        const auto refused = [](const QString &key, const QString &where) {
            return "Refusing " + key + " from the " + where + ": fixed by the site policy";
        };
        // An empty site, user or policy column means that the file is not written, and an empty
        // link adds no query item.
        QTest::newRow("built-in") << "skin"
                                  << ""
                                  << "" << noVars << ""
                                  << ""
                                  << "" << none;
        QTest::newRow("site default") << "skin"
                                      << "skin=webex"
                                      << "" << noVars << ""
                                      << ""
                                      << "webex" << none;
        QTest::newRow("user file over site") << "skin"
                                             << "skin=webex"
                                             << "skin=google" << noVars << ""
                                             << ""
                                             << "google" << none;
        QTest::newRow("link over user file") << "skin"
                                             << "skin=webex"
                                             << "skin=google" << noVars << "skin=zoom"
                                             << ""
                                             << "zoom" << none;
        // Four sources name a skin and the policy's wins. Refusals are expected for the user file
        // and the link but not for the site defaults, which are overruled silently.
        QTest::newRow("policy over all") << "skin"
                                         << "skin=google"
                                         << "skin=zoom" << noVars << "skin=google"
                                         << "skin=webex"
                                         << "webex"
                                         << QStringList {refused("skin", "user file"), refused("skin", "link")};

        const QString latency = "TAMSO_RECEIVE_LATENCY_MS";
        QTest::newRow("environment") << latency << ""
                                     << "" << QVariantMap {{latency, "300"}} << ""
                                     << ""
                                     << "300" << none;
        // For a variable, the file beats the process: 300 is set beforehand and 400 from the user
        // file replaces it.
        QTest::newRow("a file's variable over the process's")
            << latency << "" << latency + "=400" << QVariantMap {{latency, "300"}} << ""
            << ""
            << "400" << none;
        // Of 200, 400, 300 and the policy's 250, the last must remain. The refusals are compared
        // in order, so the user file's has to come before the environment's.
        QTest::newRow("policy over files and environment")
            << latency << latency + "=200" << latency + "=400" << QVariantMap {{latency, "300"}} << ""
            << latency + "=250"
            << "250" << QStringList {refused(latency, "user file"), refused(latency, "environment")};
        QTest::newRow("policy over the GPU switch")
            << "TAMSO_GPU_COLOR_CONVERSION"
            << ""
            << "" << QVariantMap {{"TAMSO_GPU_COLOR_CONVERSION", "1"}} << ""
            << "TAMSO_GPU_COLOR_CONVERSION=0"
            << "0" << QStringList {refused("TAMSO_GPU_COLOR_CONVERSION", "environment")};

        const QString iface = "TAMSO_MULTICAST_INTERFACE";
        // The link's multicastIface ends up in the same variable. The process says eth1, the user
        // file eth3, and the link, read last, makes it eth2.
        QTest::newRow("link's interface over the environment")
            << iface << "" << iface + "=eth3" << QVariantMap {{iface, "eth1"}} << "multicastIface=eth2"
            << ""
            << "eth2" << none;
        // The link's refusal names multicastIface, the key as the link wrote it, and not the
        // variable behind it.
        QTest::newRow("policy's interface over the link")
            << iface << "" << iface + "=eth3" << QVariantMap {{iface, "eth1"}} << "multicastIface=eth2" << iface + "=lo"
            << "lo"
            << QStringList {refused(iface, "user file"), refused(iface, "environment"),
                            refused("multicastIface", "link")};

        // The user file does not mention appLog, so the merge leaves the site's line in force.
        QTest::newRow("site's log stays beside a user file") << "appLog"
                                                             << "appLog"
                                                             << "skin=zoom" << noVars << ""
                                                             << ""
                                                             << "on" << none;
        // In the policy the value counts, unlike in the ordinary files, where "appLog=false" still
        // turns the log on. writeToConsole draws no refusal, since the policy does not name it.
        QTest::newRow("policy keeps the text log off")
            << "appLog"
            << "appLog"
            << "appLog\nwriteToConsole" << noVars << "appLog"
            << "appLog=off"
            << "off" << QStringList {refused("appLog", "user file"), refused("appLog", "link")};
        // Links call this setting perfLog, so one policy key must stop two spellings.
        QTest::newRow("policy keeps the JSON log off")
            << "jsonLog"
            << "jsonLog"
            << "jsonLog" << noVars << "perfLog"
            << "jsonLog=off"
            << "off" << QStringList {refused("jsonLog", "user file"), refused("perfLog", "link")};
        // A policy can also force a log on when nobody asked for it; as nobody contradicts it,
        // there is no refusal.
        QTest::newRow("policy keeps the JSON log on") << "jsonLog"
                                                      << ""
                                                      << "" << noVars << ""
                                                      << "jsonLog=on"
                                                      << "on" << none;

        QTest::newRow("site's log level") << "logLevel"
                                          << "logLevel=info"
                                          << "" << noVars << ""
                                          << ""
                                          << "info" << none;
        QTest::newRow("user file's log level over site's") << "logLevel"
                                                           << "logLevel=info"
                                                           << "logLevel=debug" << noVars << ""
                                                           << ""
                                                           << "debug" << none;
        QTest::newRow("policy fixes the log level")
            << "logLevel"
            << "logLevel=info"
            << "logLevel=debug" << noVars << ""
            << "logLevel=warning"
            << "warning" << QStringList {refused("logLevel", "user file")};
        // A misspelt level must not lose messages, so it falls back to the most talkative one.
        QTest::newRow("unknown level writes every line") << "logLevel"
                                                         << "logLevel=verbose"
                                                         << "" << noVars << ""
                                                         << ""
                                                         << "debug" << none;

        const QString certificates = "ignoreCertificateErrors";
        // "true" means that errors are ignored, so here the link overrides the user file's
        // "false".
        QTest::newRow("link turns certificate checks off")
            << certificates << "" << certificates + "=false" << noVars << certificates + "=true"
            << ""
            << "true" << none;
        // The site defaults, the user file and the link all ask for "true"; the policy's "false"
        // stands, and only the last two are reported.
        QTest::newRow("policy keeps certificate checks on")
            << certificates << certificates + "=true" << certificates + "=true" << noVars << certificates + "=true"
            << certificates + "=false"
            << "false" << QStringList {refused(certificates, "user file"), refused(certificates, "link")};

        const QString failure = "failureMessageUrl";
        QTest::newRow("site's failure page") << failure << failure + "=https://site.example/down"
                                             << "" << noVars << ""
                                             << ""
                                             << "https://site.example/down" << none;
        QTest::newRow("link's failure page") << failure << failure + "=https://site.example/down"
                                             << "" << noVars << failure + "=https://a.example/"
                                             << ""
                                             << "https://a.example/" << none;
        // Only the policy and the link name a page here, so the refusal is the link's alone.
        QTest::newRow("policy's failure page")
            << failure << ""
            << "" << noVars << failure + "=https://a.example/" << failure + "=https://intranet.example/down"
            << "https://intranet.example/down" << QStringList {refused(failure, "link")};
    }

    void precedence()
    {
        QFETCH(QString, setting);
        QFETCH(QString, site);
        QFETCH(QString, user);
        QFETCH(QVariantMap, environment);
        QFETCH(QString, link);
        QFETCH(QString, policy);
        QFETCH(QString, expected);
        QFETCH(QStringList, refused);

        QVERIFY(site.isEmpty() || writeFile(pathFor("site"), site + "\n"));
        QVERIFY(user.isEmpty() || writeFile(pathFor("home"), user + "\n"));
        QVERIFY(policy.isEmpty() || writeFile(IniFileLoader::policyPath(), policy + "\n"));
        // Set before start-up, so the files and the policy meet the variables as they would in a
        // process launched with them.
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            qputenv(it.key().toUtf8().constData(), it.value().toString().toUtf8());

        // A link asks for a log through these signals rather than by opening the file here, so the
        // spies have to be in place before the link is parsed.
        QSignalSpy appLogs(m_app, &TamsoApp::appLogSignal);
        QSignalSpy jsonLogs(m_app, &TamsoApp::perfLogSignal);
        MessageCapture capture;
        // The record is not needed: the link is judged by what start-up stored in the application
        // object and the program-wide state. Start-up has to come first, or the policy would not
        // be known when the link is read.
        delete setupLoggersAndConfig(*m_app);
        m_app->parseUrlQuery(QUrl("tamso://play?globalUrl=rtp://239.255.30.1:5004&" + link));

        QString actual;
        // A log counts as on when start-up opened its file or the link raised the signal. The ||
        // binds before the ?:, so both conditions are tested together.
        if (setting == "appLog")
            actual = appLogFile.isOpen() || !appLogs.isEmpty() ? "on" : "off";
        else if (setting == "jsonLog")
            actual = jsonLogFile.isOpen() || !jsonLogs.isEmpty() ? "on" : "off";
        else if (setting == "failureMessageUrl")
            actual = m_app->m_failureMessageUrl;
        else if (setting == "logLevel")
            actual = lowestLogLevel().admits(QtDebugMsg) ? "debug"
                : lowestLogLevel().admits(QtInfoMsg)     ? "info"
                                                         : "warning";
        else if (setting.startsWith("TAMSO_"))
            actual = qEnvironmentVariable(setting.toUtf8().constData());
        else
            actual = m_app->m_properties.value(setting);
        QCOMPARE(actual, expected);

        // Collects every refusal and compares the full list in order, so an unexpected or repeated
        // one fails the row just like a missing one.
        QStringList refusals;
        for (const QString &message : capture.messages()) {
            if (message.startsWith("Refusing"))
                refusals.append(message);
        }
        QCOMPARE(refusals, refused);
    }

    // The program-wide copies follow the file, even back to their defaults; without a file they stay.
    void programWideCopies()
    {
        // Starts from known values, because these globals are not reset by init().
        useTestPattern = false;
        simulateStats = false;
        simulateProtocolHandler.clear();
        QVERIFY(writeFile(pathFor("home"), "useTestPattern\nsimulateStats\nsimulateProtocolHandler=tamso://x?a=b\n"));
        delete setupLoggersAndConfig(*m_app);
        QVERIFY(useTestPattern);
        QVERIFY(simulateStats);
        QCOMPARE(simulateProtocolHandler, QString("tamso://x?a=b"));
        // Ends the first start-up's logging, so the next one sets up its loggers from nothing.
        closeLogs();

        // Replaces the first file. None of the three settings is in the new one, so each copy has
        // to fall back to its default instead of keeping the earlier value.
        QVERIFY(writeFile(pathFor("home"), "skin=webex\n"));
        delete setupLoggersAndConfig(*m_app);
        QVERIFY(!useTestPattern);
        QVERIFY(!simulateStats);
        QVERIFY(simulateProtocolHandler.isEmpty());
        closeLogs();

        // Set by hand to a value that differs from the default, so that a start-up without a file
        // would show if it reset the copy.
        useTestPattern = true;
        QVERIFY(QFile::remove(pathFor("home")));
        QVERIFY(!setupLoggersAndConfig(*m_app));
        QVERIFY(useTestPattern);
        // Put back because the global outlives this test.
        useTestPattern = false;
    }
};

// Written out instead of using a QtTest macro, because the tests need a TamsoApp as their
// application object. It is declared before the test that points to it, so it is destroyed after
// it. qExec returns 0 only when nothing failed, which becomes the exit code.
int main(int argc, char **argv)
{
    TamsoApp app(argc, argv);
    IniFileTest test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inifile.moc"

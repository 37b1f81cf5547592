/*
 * Finds the configuration files, merges them and turns the result into settings. find() notes up
 * to three paths: one user file, the site-wide file and the policy. read() then has mergedLines()
 * join their lines and parse() fill an IniSettings record from them, and sets the environment
 * variables collected on the way. setupLoggersAndConfig() drives this once the loggers are created
 * and passes the values on to the loggers, the globals and the app. find() must come before
 * read(), which works only on the noted paths.
 */
#include "app/inifileloader.h"

#include <algorithm>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

#include "app/globals.h"
#include "app/tamsoapp.h"
#include "diagnostics/applogger.h"
#include "diagnostics/jsonlogger.h"
#include "diagnostics/loggingglobals.h"
#include "diagnostics/messagehandler.h"

namespace {
// Only a regular file is read: a FIFO or a device named like the file would block the start.
bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    // A missing file is normal during a search and passes silently; only something else under that
    // name, such as a folder, earns a warning. Links are followed, so a link to a regular file
    // counts as one.
    if (!info.exists())
        return false;
    if (info.isFile())
        return true;
    qWarning() << "Skipping " << path << ": not a regular file";
    return false;
}

QString iniFileName()
{
    return QStringLiteral("tamso.ini");
}
} // namespace

QString IniFileLoader::siteFolder()
{
    return QStringLiteral(TAMSO_SYSCONFDIR);
}

IniFileLoader::IniFileLoader()
    : m_home(QDir::homePath())
{
}

// A place added here needs a case in take() and describe() too: without one they return an empty
// string, which find() takes for nothing found.
const QList<IniFileLoader::Place> &IniFileLoader::searchOrder()
{
    // The user's places in the order they are looked at; the site-wide defaults beneath them.
    static const QList<Place> order = {Place::Variable, Place::CurrentFolder, Place::Home, Place::HomeTxt,
                                       Place::SiteFolder};
    return order;
}

QString IniFileLoader::describe(Place place)
{
    switch (place) {
    case Place::Variable:
        return QStringLiteral("the file named by the environment variable TAMSO_CONFIG_INI");
    case Place::CurrentFolder:
        return QStringLiteral("./") + iniFileName() + QStringLiteral(", in the current folder");
    case Place::Home:
        return QStringLiteral("~/") + iniFileName();
    case Place::HomeTxt:
        return QStringLiteral("~/") + iniFileName() + QStringLiteral(".txt");
    case Place::SiteFolder:
        return QDir(siteFolder()).filePath(iniFileName()) + QStringLiteral(", the site-wide defaults");
    }
    return QString();
}

QString IniFileLoader::policyPath()
{
    return QDir(siteFolder()).filePath(SitePolicy::fileName());
}

bool IniFileLoader::find()
{
    m_userPath.clear();
    m_sitePath.clear();
    for (Place place : searchOrder()) {
        // The loop does not stop at the first hit, because the site-wide file stands last and is
        // wanted as well. With both ./tamso.ini and ~/tamso.ini there, the first is kept and the
        // second is not even looked at.
        if (place == Place::SiteFolder)
            m_sitePath = take(place, iniFileName());
        else if (m_userPath.isEmpty())
            m_userPath = take(place, iniFileName());
    }
    m_policyPath = isRegularFile(policyPath()) ? policyPath() : QString();
    if (!m_policyPath.isEmpty())
        qInfo() << "Found the site policy: " << m_policyPath;
    // The policy alone is enough, so that its fixed keys apply where there is no ini file.
    return !m_userPath.isEmpty() || !m_sitePath.isEmpty() || !m_policyPath.isEmpty();
}

QString IniFileLoader::take(Place place, const QString &fileName) const
{
    switch (place) {
    case Place::Variable: {
        const QString fromEnvironment = qEnvironmentVariable("TAMSO_CONFIG_INI");
        // A variable that names a missing file does not end the search: find() goes on to the
        // current folder.
        if (fromEnvironment.isEmpty() || !isRegularFile(fromEnvironment))
            return QString();
        qInfo() << "Using env var for ini file: " << fromEnvironment;
        return fromEnvironment;
    }
    case Place::CurrentFolder: {
        // This path stays relative, so the current folder must not change between find() and
        // read().
        const QString local = QDir(QStringLiteral(".")).filePath(fileName);
        if (!isRegularFile(local))
            return QString();
        qDebug() << "Found ini file in current directory";
        qInfo() << "File path is : " << local;
        return local;
    }
    case Place::Home: {
        qDebug() << "Did not find ini file (" << fileName
                 << ") in current directory, now searching home: " << m_home.path();
        const QString inHome = m_home.absoluteFilePath(fileName);
        qDebug() << "Searching for ini in home: " << inHome;
        if (!isRegularFile(inHome))
            return QString();
        qInfo() << "Found ini file: " << inHome;
        return inHome;
    }
    case Place::HomeTxt: {
        const QString withTxt = m_home.absoluteFilePath(fileName) + QStringLiteral(".txt");
        if (!isRegularFile(withTxt))
            return QString();
        qInfo() << "Found ini file (with .txt extension): " << withTxt;
        return withTxt;
    }
    case Place::SiteFolder: {
        const QString site = QDir(siteFolder()).absoluteFilePath(fileName);
        qDebug() << "Searching for the site-wide ini file: " << site;
        if (!isRegularFile(site))
            return QString();
        qInfo() << "Found site-wide ini file: " << site;
        return site;
    }
    }
    return QString();
}

bool IniFileLoader::readLines(const QString &path, QStringList *lines)
{
    QFile file(path);
    if (!file.exists()) {
        qDebug() << "Cannot find tamso.ini file to load";
        return false;
    }
    // It may have been replaced since it was found.
    if (!isRegularFile(path))
        return false;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot open " << path << ": " << file.errorString();
        // A file that cannot be opened still counts as found: it adds no lines, but mergedLines()
        // makes a settings record all the same.
        return true;
    }
    // One byte more than the limit is asked for, which tells a file of exactly 65536 bytes from a
    // longer one.
    QByteArray content = file.read(kMaxFileSize + 1);
    if (content.size() > kMaxFileSize) {
        qWarning() << "The ini file " << path << " is larger than " << kMaxFileSize
                   << " bytes: only the lines within its first " << kMaxFileSize << " bytes are read";
        // Cuts after the last line end within the limit, so that half a line is not taken for a
        // whole setting. With that line end at index 65000, 65001 bytes stay; with none at all,
        // lastIndexOf() gives -1 and nothing stays.
        content.truncate(content.lastIndexOf('\n', kMaxFileSize - 1) + 1);
    }
    QTextStream stream(content);
    while (!stream.atEnd())
        lines->append(stream.readLine());
    return true;
}

namespace {
QString settingOfLine(const QString &line)
{
    // The text before the first "=", or the whole line when there is none: "logo=a=b" gives
    // "logo", "appLog" gives itself. Passing it through settingOf() lets the merge and the policy
    // checks compare the same form of a key.
    return SitePolicy::settingOf(line.section(QLatin1Char('='), 0, 0));
}

bool isEntry(const QString &setting)
{
    return !setting.isEmpty() && !setting.startsWith(QLatin1Char('#'));
}
} // namespace

QStringList IniFileLoader::mergedLines()
{
    QStringList site;
    QStringList user;
    bool found = !m_sitePath.isEmpty() && readLines(m_sitePath, &site);
    // readLines() must stand left of the ||: the other way round, a site-wide file already read
    // would keep the user's file from being read.
    found = (!m_userPath.isEmpty() && readLines(m_userPath, &user)) || found;
    QStringList policyLines;
    if (!m_policyPath.isEmpty() && readLines(m_policyPath, &policyLines)) {
        found = true;
        m_policy = SitePolicy::parse(policyLines.join(QLatin1Char('\n')).toUtf8(), m_policyPath);
    }
    if (!found)
        return QStringList();
    // Made only when something was read; a null record tells read() and setupLoggersAndConfig()
    // that there is no configuration. The loader does not delete it, so it outlives the loader in
    // the caller's hands.
    m_settings = new IniSettings;

    // A key of the user's file replaces every line of the site-wide file that sets the same.
    QSet<QString> userSettings;
    for (const QString &line : qAsConst(user))
        userSettings.insert(settingOfLine(line));
    // Site-wide lines go first, then the user's: skin=a and logo=b beneath a user's skin=c give
    // logo=b, skin=c.
    QStringList merged;
    for (const QString &line : qAsConst(site)) {
        if (!userSettings.contains(settingOfLine(line)))
            merged.append(line);
    }
    for (const QString &line : qAsConst(user)) {
        const QString setting = settingOfLine(line);
        if (isEntry(setting) && m_policy.fixes(setting)) {
            qWarning().noquote() << "Refusing" << setting << "from the user file: fixed by the site policy";
            continue;
        }
        merged.append(line);
    }
    // The user's fixed entries are gone already, so this takes out the site-wide ones, without a
    // warning. Appending the policy's lines later would not be enough: parse() turns appLog on
    // wherever the key appears, and no later line can turn it off again.
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [this](const QString &line) { return m_policy.fixes(settingOfLine(line)); }),
                 merged.end());

    // These come last because parse() lets the last line win for a key with a value. A switch that
    // is off becomes an empty line, which parse() passes over.
    for (const auto &fixed : m_policy.fixedLines()) {
        // A switch counts by its presence: the policy switches it off by leaving it out.
        if (SitePolicy::isSwitch(fixed.first))
            merged.append(SitePolicy::isOff(fixed.second) ? QString() : fixed.first);
        else
            merged.append(fixed.first + QLatin1Char('=') + fixed.second);
    }
    return merged;
}

void IniFileLoader::read()
{
    const QStringList lines = mergedLines();
    if (!m_settings)
        return;
    QList<QPair<QByteArray, QByteArray>> environment;
    parse(lines.join(QLatin1Char('\n')).toUtf8(), m_settings, &environment);
    // Must run before the variables are set below, while the environment still holds what the
    // program was started with. If the policy fixes a variable to 1 and the environment says 2,
    // the refusal is logged here and the loop below writes the 1.
    for (const auto &fixed : m_policy.fixedLines()) {
        const QByteArray name = fixed.first.toUtf8();
        if (isEnvironmentKey(fixed.first) && qEnvironmentVariableIsSet(name.constData())
            && qEnvironmentVariable(name.constData()) != fixed.second)
            qWarning().noquote() << "Refusing" << fixed.first << "from the environment: fixed by the site policy";
    }
    for (const auto &variable : qAsConst(environment))
        qputenv(variable.first.constData(), variable.second);
}

bool IniFileLoader::isEnvironmentKey(const QString &key)
{
    // Case counts: GST_DEBUG passes by its capital G, while a key with a small g is looked up
    // among the settings.
    return key.startsWith(QLatin1String("TAMSO_")) || key.startsWith(QLatin1Char('G'));
}

void IniFileLoader::parse(const QByteArray &content, IniSettings *settings,
                          QList<QPair<QByteArray, QByteArray>> *environment)
{
    IniSettings &s = *settings;
    QTextStream stream(content);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        QStringList parts = line.split(QLatin1Char('='));
        // Only the first "=" separates: "logo=a=b" gives the key "logo" and the value "a=b". A
        // line without one is all key with an empty value, and even an empty line yields one part,
        // so takeFirst() has something to take. Nothing is trimmed, so "skin = x" has the key
        // "skin " and is reported as unknown.
        const QString key = parts.takeFirst();
        const QString value = parts.join(QLatin1Char('='));

        if (key == QLatin1String("appLog")) {
            // The key's presence is what counts; the value is not looked at, so "appLog=false"
            // turns the log on too.
            s.appLog = true;
        } else if (key == QLatin1String("jsonLog")) {
            s.jsonLog = true;
        } else if (key == QLatin1String("journal")) {
            // On by default, so here the value decides: "journal= Off " turns it off, while
            // "journal" alone or any other word leaves it on.
            s.journal = !QStringList({QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("off"),
                                      QStringLiteral("no")})
                             .contains(value.trimmed(), Qt::CaseInsensitive);
        } else if (isEnvironmentKey(key)) {
            qInfo() << "Setting environment variable: " << value << " for " << key;
            environment->append({key.toUtf8(), value.toUtf8()});
        } else if (key == QLatin1String("useTestPattern")) {
            s.useTestPattern = true;
            qDebug() << "Using test pattern by if pipeline not otherwise set";
        } else if (key == QLatin1String("simulateProtocolHandler")) {
            s.simulateProtocolHandler = value;
            qDebug() << "Processing protocol handler simulator" << value;
            qDebug() << "Simulating protocol handler";
        } else if (key.startsWith(QLatin1String("qaUrl"))) {
            // Matched by its beginning: a key such as "qaUrl:x" fills the same field, its ending
            // is dropped, and the last such line wins. ccUrl below works alike.
            s.qaUrl = value;
            qDebug() << "Using " << value << " for qaUrl";
        } else if (key == QLatin1String("skin")) {
            s.skin = value;
            qDebug() << "Setting skin to" << value;
        } else if (key == QLatin1String("writeToConsole")) {
            s.writeToConsole = true;
        } else if (key == QLatin1String("logLevel")) {
            s.logLevel = value;
        } else if (key.startsWith(QLatin1String("ccUrl"))) {
            s.ccUrl = value;
            qDebug() << "Using " << value << " for ccUrl";
        } else if (key == QLatin1String("logo")) {
            s.logo = value;
            qDebug() << "Using " << value << " for logo";
        } else if (key == QLatin1String("headerColor")) {
            s.headerColor = value;
            qDebug() << "Using " << value << " for headerColor";
        } else if (key == QLatin1String("simulateStats")) {
            s.simulateStats = true;
            qDebug() << "Simulating statistics";
        } else if (key == QLatin1String("trace")) {
            s.trace = value;
            qDebug() << "Trace mode on";
        } else if (key == QLatin1String("captions")) {
            s.captions = value;
            qDebug() << "Using " << value << " for captions";
        } else if (key == QLatin1String("ignoreCertificateErrors")) {
            s.ignoreCertificateErrors = value;
            qDebug() << "ignoreCertificateErrors found";
        } else if (key == QLatin1String("failureMessageUrl")) {
            s.failureMessageUrl = value;
            qDebug() << "Using " << value << " for failureMessageUrl";
        } else if (key == QLatin1String("ignoreRemoteSessionDetection")) {
            s.ignoreRemoteSessionDetection = true;
            qDebug() << "Ignoring detection of remote sessions";
        } else if (!key.isEmpty() && !key.startsWith(QLatin1Char('#'))) {
            // An unknown key is only reported and reading goes on. A comment needs its # as the
            // very first character; after a space it ends up here.
            qWarning() << "ini key not recognized, you might have a typo: " << key;
        }
    }
}

// The loggers are created before the search, so both exist even when this returns null; they start
// only if the configuration asks for it.
IniSettings *setupLoggersAndConfig(TamsoApp &app)
{
    qDebug() << "About to load ini file";
    const QDir home(QDir::homePath());
    appLogFile.setFileName(home.absoluteFilePath(QStringLiteral("tamso-app.log")));
    appLogger = new AppLogger(&appLogFile);
    jsonLogFile.setFileName(home.absoluteFilePath(QStringLiteral("tamso-app.json")));
    jsonLogger = new JsonLogger(&jsonLogFile);

    IniFileLoader loader;
    if (!loader.find()) {
        qDebug() << "No config file found, skipping setup";
        return nullptr;
    }
    qDebug() << "Found ini file";
    loader.read();
    qDebug() << "Read ini file";
    app.m_sitePolicy = loader.policy();
    IniSettings *settings = loader.settings();
    // Still possible after a successful find(), when the files vanished before read() got to them.
    if (!settings) {
        qDebug() << "No config file loaded";
        return nullptr;
    }

    // Before the log starts, so that the lines held for it are chosen by it too.
    if (!settings->logLevel.isEmpty()) {
        LogLevel lowest;
        if (LogLevel::parse(settings->logLevel, &lowest))
            setLowestLogLevel(lowest);
        else
            qWarning().noquote() << "logLevel" << settings->logLevel << "is not one of" << LogLevel::words()
                                 << "- every line is written";
    }
    if (settings->appLog) {
        qDebug() << "Turning on app logging from config";
        appLogger->startLogging();
        // Counts only together with appLog; alone it has no effect here.
        if (settings->writeToConsole) {
            qDebug() << "Writing also to console from config";
            appLogger->setWriteToConsole(true);
        }
    }
    if (settings->jsonLog) {
        qDebug() << "Turning on JSON log from config";
        jsonLogger->startLogging();
    }
    if (!settings->failureMessageUrl.isEmpty())
        app.m_failureMessageUrl = settings->failureMessageUrl;
    if (!settings->journal) {
        qInfo() << "Records not sent to the system log, as the config says";
        jsonLogger->journal().setEnabled(false);
    }
    // Copied whether or not the file names them, so a missing key resets the global to the
    // record's default.
    useTestPattern = settings->useTestPattern;
    simulateProtocolHandler = settings->simulateProtocolHandler;
    simulateStats = settings->simulateStats;

    const QList<QPair<QString, QString>> display = {
        {QStringLiteral("qaUrl"), settings->qaUrl},
        {QStringLiteral("logo"), settings->logo},
        {QStringLiteral("headerColor"), settings->headerColor},
        {QStringLiteral("ignoreCertificateErrors"), settings->ignoreCertificateErrors},
        {QStringLiteral("skin"), settings->skin},
        {QStringLiteral("ccUrl"), settings->ccUrl},
        {QStringLiteral("captions"), settings->captions},
    };
    for (const auto &entry : display) {
        // An empty value, as from "logo=", is treated like a missing key and leaves the app's
        // property as it was.
        if (!entry.second.isEmpty())
            app.m_properties.insert(entry.first, entry.second);
    }
    // trace and ignoreRemoteSessionDetection are not handed out above; the caller finds them in
    // the record.
    return settings;
}

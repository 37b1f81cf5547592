#include "app/inifileloader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "app/globals.h"
#include "app/tamsoapp.h"
#include "diagnostics/applogger.h"
#include "diagnostics/jsonlogger.h"
#include "diagnostics/loggingglobals.h"

namespace {
// Only a regular file is read: a FIFO or a device named like the file would block the start.
bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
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

const QList<IniFileLoader::Place> &IniFileLoader::searchOrder()
{
    // An administrator's site-wide defaults come last: a user's own file replaces them.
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

bool IniFileLoader::find()
{
    for (Place place : searchOrder()) {
        if (take(place, iniFileName()))
            return true;
    }
    return false;
}

bool IniFileLoader::take(Place place, const QString &fileName)
{
    switch (place) {
    case Place::Variable: {
        const QString fromEnvironment = qEnvironmentVariable("TAMSO_CONFIG_INI");
        if (fromEnvironment.isEmpty() || !isRegularFile(fromEnvironment))
            return false;
        qDebug() << "Using env var for ini file: " << fromEnvironment;
        m_path = fromEnvironment;
        return true;
    }
    case Place::CurrentFolder: {
        const QString local = QDir(QStringLiteral(".")).filePath(fileName);
        if (!isRegularFile(local))
            return false;
        qDebug() << "Found ini file in current directory";
        m_path = local;
        qDebug() << "File path is : " << m_path;
        return true;
    }
    case Place::Home: {
        qDebug() << "Did not find ini file (" << fileName
                 << ") in current directory, now searching home: " << m_home.path();
        const QString inHome = m_home.absoluteFilePath(fileName);
        qDebug() << "Searching for ini in home: " << inHome;
        if (!isRegularFile(inHome))
            return false;
        m_path = inHome;
        qDebug() << "Found ini file: " << m_path;
        return true;
    }
    case Place::HomeTxt: {
        const QString withTxt = m_home.absoluteFilePath(fileName) + QStringLiteral(".txt");
        if (!isRegularFile(withTxt))
            return false;
        m_path = withTxt;
        qDebug() << "Found ini file (with .txt extension): " << m_path;
        return true;
    }
    case Place::SiteFolder: {
        const QString site = QDir(siteFolder()).absoluteFilePath(fileName);
        qDebug() << "Searching for the site-wide ini file: " << site;
        if (!isRegularFile(site))
            return false;
        m_path = site;
        qDebug() << "Found site-wide ini file: " << m_path;
        return true;
    }
    }
    return false;
}

void IniFileLoader::read()
{
    QFile file(m_path);
    if (!file.exists()) {
        qDebug() << "Cannot find tamso.ini file to load";
        return;
    }
    // It may have been replaced since it was found.
    if (!isRegularFile(m_path))
        return;
    m_settings = new IniSettings;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Cannot open " << m_path << ": " << file.errorString();
        return;
    }
    QByteArray content = file.read(kMaxFileSize + 1);
    if (content.size() > kMaxFileSize) {
        qWarning() << "The ini file " << m_path << " is larger than " << kMaxFileSize
                   << " bytes: only the lines within its first " << kMaxFileSize << " bytes are read";
        content.truncate(content.lastIndexOf('\n', kMaxFileSize - 1) + 1);
    }

    QList<QPair<QByteArray, QByteArray>> environment;
    parse(content, m_settings, &environment);
    for (const auto &variable : qAsConst(environment))
        qputenv(variable.first.constData(), variable.second);
}

void IniFileLoader::parse(const QByteArray &content, IniSettings *settings,
                          QList<QPair<QByteArray, QByteArray>> *environment)
{
    IniSettings &s = *settings;
    QTextStream stream(content);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        QStringList parts = line.split(QLatin1Char('='));
        const QString key = parts.takeFirst();
        const QString value = parts.join(QLatin1Char('='));

        if (key == QLatin1String("appLog")) {
            s.appLog = true;
        } else if (key == QLatin1String("jsonLog")) {
            s.jsonLog = true;
        } else if (key == QLatin1String("journal")) {
            s.journal = !QStringList({QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("off"),
                                      QStringLiteral("no")})
                             .contains(value.trimmed(), Qt::CaseInsensitive);
        } else if (key.startsWith(QLatin1String("TAMSO_")) || key.startsWith(QLatin1Char('G'))) {
            qDebug() << "Setting environment variable: " << value << " for " << key;
            environment->append({key.toUtf8(), value.toUtf8()});
        } else if (key == QLatin1String("useTestPattern")) {
            s.useTestPattern = true;
            qDebug() << "Using test pattern by if pipeline not otherwise set";
        } else if (key == QLatin1String("simulateProtocolHandler")) {
            s.simulateProtocolHandler = value;
            qDebug() << "Processing protocol handler simulator" << value;
            qDebug() << "Simulating protocol handler";
        } else if (key.startsWith(QLatin1String("qaUrl"))) {
            s.qaUrl = value;
            qDebug() << "Using " << value << " for qaUrl";
        } else if (key == QLatin1String("skin")) {
            s.skin = value;
            qDebug() << "Setting skin to" << value;
        } else if (key == QLatin1String("writeToConsole")) {
            s.writeToConsole = true;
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
        } else if (key == QLatin1String("ignoreCertificateErrors")) {
            s.ignoreCertificateErrors = value;
            qDebug() << "ignoreCertificateErrors found";
        } else if (key == QLatin1String("ignoreRemoteSessionDetection")) {
            s.ignoreRemoteSessionDetection = true;
            qDebug() << "Ignoring detection of remote sessions";
        } else if (!key.isEmpty() && !key.startsWith(QLatin1Char('#'))) {
            qDebug() << "ini key not recognized, you might have a typo: " << key;
        }
    }
}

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
    IniSettings *settings = loader.settings();
    if (!settings) {
        qDebug() << "No config file loaded";
        return nullptr;
    }

    if (settings->appLog) {
        qDebug() << "Turning on app logging from config";
        appLogger->startLogging();
        if (settings->writeToConsole) {
            qDebug() << "Writing also to console from config";
            appLogger->setWriteToConsole(true);
        }
    }
    if (settings->jsonLog) {
        qDebug() << "Turning on JSON log from config";
        jsonLogger->startLogging();
    }
    if (!settings->journal) {
        qDebug() << "Records not sent to the system log, as the config says";
        jsonLogger->journal().setEnabled(false);
    }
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
    };
    for (const auto &entry : display) {
        if (!entry.second.isEmpty())
            app.m_properties.insert(entry.first, entry.second);
    }
    return settings;
}

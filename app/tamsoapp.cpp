#include "app/tamsoapp.h"

#include <QDebug>
#include <QUrlQuery>

#include "diagnostics/networkinterfaces.h"
#include "platform/platform.h"

TamsoApp::TamsoApp(int &argc, char **argv)
    : InstanceGuard(argc, argv, true, 0x01, 1000, QString())
    , m_qmlResetKeys({QStringLiteral("ccUrl"), QStringLiteral("qaUrl"), QStringLiteral("skin"),
                      QStringLiteral("logo"), QStringLiteral("headerColor"),
                      QStringLiteral("ignoreCertificateErrors")})
{
}

TamsoApp::~TamsoApp() = default;

// A second launch sends its arguments joined by blanks, the program path first.
// The path itself may contain blanks, so the launch URL is the first piece that
// looks like one; without such a piece the piece after the path is used as before.
static QByteArray launchUrlOfMessage(const QByteArray &message)
{
    const QList<QByteArray> pieces = message.split(' ');
    for (int i = 1; i < pieces.size(); ++i) {
        const QUrl url(QString::fromUtf8(pieces.at(i)), QUrl::TolerantMode);
        if (!url.scheme().isEmpty() && url.hasQuery())
            return pieces.at(i);
    }
    return pieces.value(1);
}

void TamsoApp::onMessageReceived(quint32 instanceId, QByteArray message)
{
    Q_UNUSED(instanceId)
    qDebug() << "Message received: " << message;
    if (!message.contains(' '))
        return;
    const QByteArray launchUrl = launchUrlOfMessage(message);
    qDebug() << "Messages split: " << launchUrl;
    parseUrlQuery(QString::fromUtf8(launchUrl));
}

void TamsoApp::qmlObjectCreated(QObject *obj, QUrl objUrl)
{
    Q_UNUSED(obj)
    Q_UNUSED(objUrl)
    if (qEnvironmentVariableIsSet("TAMSO_PRINT_NETWORKING"))
        printNetworkInterfaces();
    m_qmlLoaded = true;
    pushPropertiesToQml();
}

void TamsoApp::onPipelineFailed()
{
    if (m_userActionOpened)
        return;
    m_userActionOpened = true;
    qDebug() << "Failure max tolerance reached, opening user action URL: " << m_failureMessageUrl;
    setQmlProperty(QStringLiteral("qaUrl"), m_failureMessageUrl, true);
}

int TamsoApp::maximumFailureCount() const
{
    return m_maximumFailureCount;
}

void TamsoApp::parseUrlQuery(const QString &text)
{
    qDebug() << "TamsoApp::parseUrlQuery(" << text << ")";
    parseUrlQuery(QUrl(text, QUrl::TolerantMode));
}

static bool isPipelineScheme(const QString &scheme)
{
    return scheme == QLatin1String("fec") || scheme == QLatin1String("rtp")
        || scheme == QLatin1String("passthrough");
}

void TamsoApp::parseUrlQuery(const QUrl &url)
{
    qDebug() << "parseUrlQuery(url): " << url;
    if (!url.hasQuery()) {
        qCritical() << "url has no query part: " << url;
        return;
    }

    const QUrlQuery query(url.query());
    const QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyDecoded);
    qDebug() << "Query url items: " << items;

    bool hasGlobalUrl = false;
    for (const auto &item : items) {
        const QString &key = item.first;
        const QString &value = item.second;
        qDebug() << "Processing: " << key << " -> " << value;
        m_properties.insert(key, value);

        if (key == QLatin1String("globalUrl")) {
            hasGlobalUrl = true;
            const QUrl source(value, QUrl::TolerantMode);
            if (isPipelineScheme(source.scheme())) {
                m_hostPortSettings.append({source.host(QUrl::FullyDecoded), source.port(),
                                           m_timeoutSec, source.scheme()});
            } else {
                m_nativePlayerSource = value;
                qDebug() << "Using native player with: " << value;
            }
        } else if (key == QLatin1String("failoverUrl")) {
            const QUrl source(value, QUrl::TolerantMode);
            const QString host = source.host(QUrl::FullyDecoded);
            if (!host.isEmpty() && source.port() >= 0)
                m_hostPortSettings.append({host, source.port(), m_timeoutSec, source.scheme()});
            else
                qWarning() << "failoverUrl arg not recognized format: " << value;
        } else if (key == QLatin1String("trace")) {
            m_trace = value;
        } else if (key == QLatin1String("timeout")) {
            bool ok = false;
            m_timeoutSec = value.toDouble(&ok);
            if (ok) {
                for (HostPortSettings &entry : m_hostPortSettings)
                    entry.timeoutSeconds = m_timeoutSec;
            } else {
                qWarning() << "Bad timeout parameter: " << value << " - must be double, seconds.";
            }
        } else if (key == QLatin1String("perfLog")) {
            emit perfLogSignal();
        } else if (key == QLatin1String("appLog")) {
            emit appLogSignal();
        } else if (key == QLatin1String("gstLog")) {
            emit gstLogSignal(value);
        } else if (key == QLatin1String("webinar_id")) {
            emit webinarIdSignal(value);
        } else if (key == QLatin1String("multicastIface")) {
            const QString name = chooseMulticastInterface(value, Platform::interfacePlatformWord());
            qDebug() << "Setting TAMSO_MULTICAST_INTERFACE to " << name;
            qputenv("TAMSO_MULTICAST_INTERFACE", name.toUtf8());
        } else if (key == QLatin1String("failureMessageUrl")) {
            m_failureMessageUrl = value;
        } else if (key == QLatin1String("maximumFailureCount")) {
            m_maximumFailureCount = value.toInt(nullptr, 10);
        }
    }

    if (!hasGlobalUrl)
        qCritical() << "url query has no globalUrl item";

    for (const HostPortSettings &entry : qAsConst(m_hostPortSettings))
        emit addHostPortSettings(entry.host, entry.port, entry.timeoutSeconds, entry.protocol);

    pushPropertiesToQml();

    qDebug() << "Restarting pipeline";
    emit restartPipeline();
}

QString chooseMulticastInterface(const QString &spec, const QString &platform)
{
    const QString listWord = QStringLiteral("list:");
    if (!spec.startsWith(listWord)) {
        qDebug() << "Not a list: style interface, using as-is" << spec;
        return spec;
    }
    QString list = spec;
    list.remove(listWord);
    qDebug() << "Checking interfaces/platform" << list << " / " << platform;
    const QStringList tuples = list.split(QLatin1Char(','));
    for (const QString &tuple : tuples) {
        qDebug() << "Tuple to process for interfaces: " << tuple;
        const QStringList parts = tuple.split(QLatin1Char('('));
        if (parts.size() != 2)
            continue;
        QString name = parts.at(1);
        name.remove(QLatin1Char(')'));
        qDebug() << "Got two part pair, searching for OSX match: " << parts.at(0) << " and " << name;
        if (parts.at(0) == platform) {
            qDebug() << "Found match, using: " << name;
            return name;
        }
    }
    return list;
}

/*
 * Turns launch URLs into stored settings, signals and window updates. A link comes from a second
 * start through onMessageReceived() or from the window through openTypedLink(), and both lead to
 * parseUrlQuery(), which keeps what LaunchUrl::parse() found, sets environment variables, emits
 * the signals for loggers and sources, and asks for a pipeline restart last. Window properties
 * gather in m_properties across links, and qmlObjectCreated() pushes them again once the scene has
 * been created. Two free functions at the end do text work alone: one rewrites a typed address as
 * a launch URL, the other picks an interface name from a list.
 */
#include "app/tamsoapp.h"

#include <QDebug>
#include <QQmlApplicationEngine>
#include <QWindow>

#include "app/launchurl.h"
#include "diagnostics/networkinterfaces.h"
#include "network/multicastendpoint.h"
#include "platform/platform.h"

TamsoApp::TamsoApp(int &argc, char **argv, const QString &instanceKey)
    : InstanceGuard(argc, argv, true, 0x01, 1000, instanceKey)
    , m_qmlResetKeys({QStringLiteral("ccUrl"), QStringLiteral("qaUrl"), QStringLiteral("skin"), QStringLiteral("logo"),
                      QStringLiteral("headerColor"), QStringLiteral("ignoreCertificateErrors"),
                      QStringLiteral("captions")})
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
    qInfo() << "Message received: " << message;
    // Without a blank the message holds no second piece and so no link: settings stay as they are
    // and the window is not raised.
    if (!message.contains(' '))
        return;
    // Tested before the link is parsed, so a link cannot change the settings, the source list or
    // the environment of a trace run.
    if (m_tracing) {
        // The trace window plays nothing; the link would vanish behind it.
        qWarning() << "A link was handed to the trace window, which plays nothing: " << message;
        setQmlProperty(QStringLiteral("trace_note"),
                       QStringLiteral("A link was opened: close this window and open it again to watch it"));
        raiseWindow();
        return;
    }
    const QByteArray launchUrl = launchUrlOfMessage(message);
    qDebug() << "Messages split: " << launchUrl;
    parseUrlQuery(QString::fromUtf8(launchUrl));
    raiseWindow();
}

// The user just clicked a link: the viewer that takes it comes to the front.
void TamsoApp::raiseWindow()
{
    // There may be no scene yet, or its first root object may not be a window; qobject_cast gives
    // null for the latter, and both cases end here quietly.
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    auto *window = qobject_cast<QWindow *>(m_engine->rootObjects().first());
    if (!window)
        return;
    // Clears the minimized bit alone. A window that was maximized before it was minimized comes
    // back maximized, not at its normal size.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->raise();
    window->requestActivate();
    qDebug() << "Window raised for the new link";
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
    // A latch: once the page is open, further failures leave it alone for as long as the flag
    // stays set.
    if (m_userActionOpened)
        return;
    m_userActionOpened = true;
    qWarning() << "Failure max tolerance reached, opening user action URL: " << m_failureMessageUrl;
    setQmlProperty(QStringLiteral("qaUrl"), m_failureMessageUrl, true);
}

int TamsoApp::maximumFailureCount() const
{
    return m_maximumFailureCount;
}

void TamsoApp::openTypedLink(const QString &text)
{
    qInfo() << "Link typed into the window: " << text;
    QString refusal;
    const QString launchUrl = launchUrlOfTypedLink(text, &refusal);
    if (launchUrl.isEmpty()) {
        qWarning() << "Refusing the typed link " << text << ": " << refusal;
        setQmlProperty(QStringLiteral("linkRefusal"), refusal);
        return;
    }
    // The same way as a link a later start hands over, with all its checks.
    if (!parseUrlQuery(launchUrl)) {
        // False means no query or no source. In the second case the link's other settings have
        // already been applied and the restart signal sent, so this branch reports the link but
        // undoes nothing.
        qWarning() << "Refusing the typed link " << text << ": it names nothing to play";
        setQmlProperty(QStringLiteral("linkRefusal"),
                       QStringLiteral("This link names no broadcast that can be played"));
        return;
    }
    raiseWindow();
}

bool TamsoApp::parseUrlQuery(const QString &text)
{
    qInfo() << "TamsoApp::parseUrlQuery(" << text << ")";
    return parseUrlQuery(QUrl(text, QUrl::TolerantMode));
}

// Returns whether this link brought a source, not whether it changed anything. Without a query
// nothing is touched; with one, properties, actions and the restart go ahead even when the source
// list is empty.
bool TamsoApp::parseUrlQuery(const QUrl &url)
{
    qDebug() << "parseUrlQuery(url): " << url;
    if (!url.hasQuery()) {
        qCritical() << "url has no query part: " << url;
        return false;
    }

    const LaunchUrl launch = LaunchUrl::parse(url, m_timeoutSec, m_sitePolicy);
    for (const QString &key : launch.refusedKeys)
        qWarning() << "Refusing the launch URL key " << key << ": it is not a setting of the window";
    for (const QString &key : launch.lockedKeys)
        qWarning().noquote() << "Refusing" << key << "from the link: fixed by the site policy";
    for (const auto &item : launch.properties)
        m_properties.insert(item.first, item.second);

    // Runs before the new sources are appended, so it rewrites the timeout of entries from earlier
    // links; the new ones keep the timeout they were parsed with.
    if (launch.hasValidTimeout) {
        for (HostPortSettings &entry : m_hostPortSettings)
            entry.timeoutSeconds = launch.validTimeoutSeconds;
    }
    m_timeoutSec = launch.timeoutSeconds;
    m_hostPortSettings.append(launch.sources);

    for (const auto &action : launch.actions) {
        const QString &value = action.second;
        switch (action.first) {
        case LaunchUrl::Action::PerfLog:
            emit perfLogSignal();
            break;
        case LaunchUrl::Action::AppLog:
            emit appLogSignal();
            break;
        case LaunchUrl::Action::GstLog:
            emit gstLogSignal(value);
            break;
        case LaunchUrl::Action::WebinarId:
            emit webinarIdSignal(value);
            break;
        case LaunchUrl::Action::MulticastIface: {
            const QString name = chooseMulticastInterface(value, Platform::interfacePlatformWord());
            qInfo() << "Setting TAMSO_MULTICAST_INTERFACE to " << name;
            // The environment carries the choice to code that builds the pipeline, so it has to be
            // set before restartPipeline() is emitted below.
            qputenv("TAMSO_MULTICAST_INTERFACE", name.toUtf8());
            break;
        }
        case LaunchUrl::Action::Trace:
            m_trace = value;
            break;
        case LaunchUrl::Action::FailureMessageUrl:
            m_failureMessageUrl = value;
            break;
        case LaunchUrl::Action::MaximumFailureCount:
            // Text that is no whole decimal number gives 0: "3" sets 3, "abc" sets 0.
            m_maximumFailureCount = value.toInt(nullptr, 10);
            break;
        // Read by the next pipeline built, as the interface is.
        case LaunchUrl::Action::ProgramNumber:
            qputenv("TAMSO_PROGRAM_NUMBER", value.toUtf8());
            break;
        case LaunchUrl::Action::AudioLanguage:
            qputenv("TAMSO_AUDIO_LANGUAGE", value.toUtf8());
            break;
        }
    }

    if (!launch.hasGlobalUrl)
        qCritical() << "url query has no globalUrl item";

    // Only this link's sources: the manager makes the first of them current.
    for (const HostPortSettings &entry : qAsConst(launch.sources))
        emit addHostPortSettings(entry.host, entry.port, entry.timeoutSeconds, entry.protocol);

    pushPropertiesToQml();

    qDebug() << "Restarting pipeline";
    // Emitted last, so that a slot rebuilding the pipeline finds the sources, properties and
    // environment variables of this link in place.
    emit restartPipeline();
    return !launch.sources.isEmpty();
}

QString launchUrlOfTypedLink(const QString &text, QString *refusal)
{
    const QString link = text.trimmed();
    const int schemeEnd = link.indexOf(QLatin1String("://"));
    // Without "://" the index is -1; qMax() turns that into 0, the scheme comes out empty and the
    // text falls into the refusal below.
    const QString scheme = link.left(qMax(schemeEnd, 0)).toLower();
    if (scheme == QLatin1String("tamso"))
        return link;
    if (scheme != QLatin1String("rtp") && scheme != QLatin1String("udp")) {
        *refusal = QStringLiteral("Paste a tamso:// link or a multicast address such as rtp://@239.255.42.1:5004");
        return QString();
    }
    // As players take it: what stands before "@" is the one sender, nothing there is any sender.
    const QString address = link.mid(schemeEnd + 3);
    const int at = address.indexOf(QLatin1Char('@'));
    if (at < 0) {
        *refusal = QStringLiteral("Write the group with an @ before it: ") + scheme + QStringLiteral("://@group:port");
        return QString();
    }
    const MulticastEndpoint endpoint = MulticastEndpoint::fromText(at == 0 ? address.mid(1) : address);
    if (!endpoint.isValid()) {
        *refusal = QStringLiteral("Not a multicast address (") + endpoint.error() + QStringLiteral("): ") + link;
        return QString();
    }
    return QStringLiteral("tamso://play?globalUrl=rtp://") + endpoint.text();
}

// For "list:aa(eth0),bb(en0)" and the platform "bb", the prefix goes, the first tuple does not
// match, and the second splits into "bb" and "en0)", which gives "en0". A text without the prefix
// is itself the interface name.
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
        // A tuple without exactly one "(" is no pair and is passed over, so one malformed entry
        // does not spoil the rest of the list.
        if (parts.size() != 2)
            continue;
        QString name = parts.at(1);
        name.remove(QLatin1Char(')'));
        qDebug() << "Got two part pair, searching for OSX match: " << parts.at(0) << " and " << name;
        // The comparison is exact, case included, and the first matching tuple wins.
        if (parts.at(0) == platform) {
            qDebug() << "Found match, using: " << name;
            return name;
        }
    }
    return list;
}

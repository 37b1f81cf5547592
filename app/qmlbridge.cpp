// TamsoApp's calls into the QML scene: every "tamso_set_..." function and the statistics.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QQmlApplicationEngine>
#include <QTimer>

#include "app/launchurl.h"
#include "buildinfo.h"
#include "pipelines/receptionsampler.h"

namespace {
// Counted against failed setter calls: counts 1 to 4 schedule another push 1000 ms later, and from
// 5 on none is scheduled.
const int qmlRetryLimit = 5;
const int qmlRetryDelayMs = 1000;
}

// Calls one setter function of the root object. Before m_qmlLoaded is set the call is dropped
// without a word, and a missing engine is only logged. An engine without a root object schedules a
// push of all settings, not of this one alone, so the value need not be kept here.
void TamsoApp::invokeQmlSetter(QString name, QString value, bool open)
{
    if (!m_qmlLoaded)
        return;
    if (!m_engine) {
        qWarning() << "QML Engine invalid";
        return;
    }
    const QList<QObject *> roots = m_engine->rootObjects();
    if (roots.isEmpty()) {
        qWarning() << "QML is not fully loaded, no root object";
        qDebug() << "Unable to load QML root objects.";
        ++m_qmlRetryCount;
        if (m_qmlRetryCount < qmlRetryLimit) {
            qDebug() << "Delaying QML setting until QML fully loaded";
            QTimer::singleShot(qmlRetryDelayMs, this, &TamsoApp::pushPropertiesToQml);
        } else {
            qCritical() << "Giving up loading QA URL into URL, retries exceeded";
        }
        return;
    }
    QObject *root = roots.first();
    if (!root)
        return;

    // The name "skin" becomes a call of tamso_set_skin. The name reaches the scene as part of a
    // function name, so names taken from a link have to pass LaunchUrl::isDisplaySettingKey()
    // first, as pushPropertiesToQml() makes sure.
    const QString function = QStringLiteral("tamso_set_") + name;
    if (qEnvironmentVariableIsSet("TAMSO_QML_VERBOSE")) {
        qDebug() << "Updating QML with " << name << " information: " << value
                 << " by calling QML function '" + function + "'";
    }
    const QByteArray method = function.toUtf8();
    // These two setters take a second argument that says whether the panel opens. invokeMethod()
    // matches on the number of arguments too, so a QML function with another parameter list is not
    // called.
    if (name == QLatin1String("qaUrl") || name == QLatin1String("ccUrl")) {
        QMetaObject::invokeMethod(root, method.constData(), Qt::AutoConnection, Q_ARG(QVariant, QVariant(value)),
                                  Q_ARG(QVariant, QVariant(open)));
    } else {
        QMetaObject::invokeMethod(root, method.constData(), Qt::AutoConnection, Q_ARG(QVariant, QVariant(value)));
    }
}

// An empty value clears the setting and forces open to false, so the key "qaUrl:on" with no
// address does not open an empty panel.
void TamsoApp::setQmlProperty(QString name, QString value, bool open)
{
    if (value.isEmpty())
        invokeQmlSetter(name, QString(), false);
    else
        invokeQmlSetter(name, value, open);
}

// Sends the whole state to the window each time, so it can be repeated after a failed attempt. The
// order matters: old keys are cleared first, then the link's settings are set, and the skin and
// player go last.
void TamsoApp::pushPropertiesToQml()
{
    // Clearing comes before setting, so a key that is in both lists ends with its new value.
    for (const QString &key : qAsConst(m_qmlResetKeys))
        invokeQmlSetter(key, QString(), false);

    // Only the first source gives the protocol; with no source the window gets an empty one.
    setQmlProperty(QStringLiteral("protocol"),
                   m_hostPortSettings.isEmpty() ? QString() : m_hostPortSettings.first().protocol);
    setQmlProperty(QStringLiteral("sha"), QStringLiteral(TAMSO_COMMIT_STRING));
    setQmlProperty(QStringLiteral("version"), QStringLiteral(TAMSO_VERSION_TEXT));

    qDebug() << "All properties" << m_properties;
    QString skin;
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        const QString &key = it.key();
        QString name = key;
        bool open = false;
        // A key may carry its open state: "ccUrl:on" gives the name ccUrl and open true, while
        // "ccUrl:off" gives false. The colon just found guarantees that split() returns at least
        // two parts, so at(1) exists.
        if (key.contains(QLatin1Char(':'))) {
            const QStringList parts = key.split(QLatin1Char(':'));
            name = parts.at(0);
            open = parts.at(1) == QLatin1String("on");
        }
        // Only what the window shows; internal calls (player, sha ...) are made above and below.
        if (!LaunchUrl::isDisplaySettingKey(key))
            continue;
        // Held back until the loop is done, because a missing or empty skin has to fall back to
        // "zoom" below.
        if (key == QLatin1String("skin"))
            skin = it.value();
        else
            setQmlProperty(name, it.value(), open);
    }

    if (!skin.isEmpty()) {
        setQmlProperty(QStringLiteral("skin"), skin);
    } else {
        qDebug() << "Using default zoom skin";
        setQmlProperty(QStringLiteral("skin"), QStringLiteral("zoom"));
    }
    // Every source, a web stream too, plays in the program's own pipeline.
    setQmlProperty(QStringLiteral("player"), QStringLiteral("gst"));
}

// Does nothing unless the failure page was opened, so a Q&A panel that came from the link is left
// alone while the picture is fine.
void TamsoApp::closeFailurePage()
{
    if (!m_userActionOpened)
        return;
    // A later loss may open it again.
    m_userActionOpened = false;
    qInfo() << "The picture is back, closing the failure page";
    // The link's own Q&A page comes back as the link gave it; without one the panel closes.
    for (auto it = m_properties.cbegin(); it != m_properties.cend(); ++it) {
        // The part before the first colon is the name and the rest is the state, so both "qaUrl"
        // and "qaUrl:on" match, and only the second reopens the panel. The first match ends the
        // search.
        if (it.key().section(QLatin1Char(':'), 0, 0) == QLatin1String("qaUrl")) {
            setQmlProperty(QStringLiteral("qaUrl"), it.value(),
                           it.key().section(QLatin1Char(':'), 1) == QLatin1String("on"));
            return;
        }
    }
    setQmlProperty(QStringLiteral("qaUrl"), QString());
}

// Figures that arrive while there is no window are dropped, not stored. m_engine is null until
// main() has loaded the scene and again once its event loop has ended.
void TamsoApp::onStatistics(ulong a0, ulong a1, ulong a2, ulong a3)
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    QObject *root = m_engine->rootObjects().first();
    if (!root)
        return;
    const auto text = [](ulong v) { return QVariant(QString::number(quint32(v))); };
    QMetaObject::invokeMethod(root, "tamso_update_statistics", Qt::AutoConnection, Q_ARG(QVariant, text(a0)),
                              Q_ARG(QVariant, text(a1)), Q_ARG(QVariant, text(a2)), Q_ARG(QVariant, text(a3)));
}

// Spreads one reading over three QML functions: picture size and rate, source, and programme. The
// frame counts travel as text, the size and rate as numbers.
void TamsoApp::showPicture(const PictureReading &picture)
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    QObject *root = m_engine->rootObjects().first();
    if (!root)
        return;
    QMetaObject::invokeMethod(root, "tamso_update_picture", Qt::AutoConnection, Q_ARG(QVariant, picture.width),
                              Q_ARG(QVariant, picture.height), Q_ARG(QVariant, picture.framesPerSecond),
                              Q_ARG(QVariant, QString::number(picture.shown)),
                              Q_ARG(QVariant, QString::number(picture.dropped)));
    QMetaObject::invokeMethod(
        root, "tamso_set_source", Qt::AutoConnection, Q_ARG(QVariant, picture.source),
        Q_ARG(QVariant, picture.web ? QStringLiteral("web stream") : QStringLiteral("multicast")));
    // A negative program number stands for none and is sent as an empty text; 0 is sent as "0".
    QMetaObject::invokeMethod(root, "tamso_set_programme", Qt::AutoConnection,
                              Q_ARG(QVariant, picture.program < 0 ? QString() : QString::number(picture.program)),
                              Q_ARG(QVariant, picture.language));
}

// Passes the `carried` flag and the text on together, with no copy kept; a call made without a
// window is dropped.
void TamsoApp::showCaptions(bool carried, const QString &text)
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    if (QObject *root = m_engine->rootObjects().first())
        QMetaObject::invokeMethod(root, "tamso_show_captions", Qt::AutoConnection, Q_ARG(QVariant, carried),
                                  Q_ARG(QVariant, text));
}

void TamsoApp::onLossStatistics(quint64 lost, double lostPerMinute, quint64 recovered, double recoveredPerMinute,
                                quint64 unrecovered, double unrecoveredPerMinute)
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    QObject *root = m_engine->rootObjects().first();
    // indexOfMethod() returns -1 unless name and parameter types match exactly, written without
    // spaces. A parameter added to the QML function has to be added to this string and to the call
    // below, or the updates stop without a message.
    if (!root
        || root->metaObject()->indexOfMethod("tamso_update_loss_statistics(QVariant,QVariant,QVariant,"
                                             "QVariant,QVariant,QVariant)")
            < 0)
        return;
    // Totals as text, like the byte counts: a QML number would round past 2^53.
    const auto text = [](quint64 v) { return QVariant(QString::number(v)); };
    QMetaObject::invokeMethod(root, "tamso_update_loss_statistics", Qt::AutoConnection, Q_ARG(QVariant, text(lost)),
                              Q_ARG(QVariant, lostPerMinute), Q_ARG(QVariant, text(recovered)),
                              Q_ARG(QVariant, recoveredPerMinute), Q_ARG(QVariant, text(unrecovered)),
                              Q_ARG(QVariant, unrecoveredPerMinute));
}

// Looks the function up before calling it, so a root object without it is skipped quietly where
// invokeMethod() would print a warning for each state change. The six QVariants in the signature
// have to stay in step with the six arguments passed.
void TamsoApp::showStatus(const QString &state, const QString &source, int position, int count, const QString &reason,
                          int retrySeconds)
{
    // Not held back until the settings are pushed: the manager's first state comes before
    // that, and the window needs nothing else to show it.
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return;
    QObject *root = m_engine->rootObjects().first();
    // The trace and remote-session windows have no status line.
    if (!root
        || root->metaObject()->indexOfMethod("tamso_set_status(QVariant,QVariant,QVariant,QVariant,QVariant,QVariant)")
            < 0)
        return;
    QMetaObject::invokeMethod(root, "tamso_set_status", Qt::AutoConnection, Q_ARG(QVariant, QVariant(state)),
                              Q_ARG(QVariant, QVariant(source)), Q_ARG(QVariant, QVariant(position)),
                              Q_ARG(QVariant, QVariant(count)), Q_ARG(QVariant, QVariant(reason)),
                              Q_ARG(QVariant, QVariant(retrySeconds)));
}

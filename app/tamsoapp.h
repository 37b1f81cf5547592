#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include "app/sitepolicy.h"
#include "core/hostportsettings.h"
#include "network/multicastreceiver.h"
#include "pipelines/pipelinehost.h"
#include "single_instance/instanceguard.h"

class QQmlApplicationEngine;
struct PictureReading;
class SourceListener;

// The application object: holds what the launch URLs said and tells the pipeline
// manager, the loggers and the QML scene about it.
class TamsoApp : public InstanceGuard, public PipelineHost
{
    Q_OBJECT

public:
    // `instanceKey` set: this start meets only starts of the same key, so a trace run given
    // a key of its own is never handed to a running viewer and is never handed a link.
    TamsoApp(int &argc, char **argv, const QString &instanceKey = QString());
    ~TamsoApp() override;

    // True when the link names something to play: a source, multicast or web.
    bool parseUrlQuery(const QString &text);
    bool parseUrlQuery(const QUrl &url);
    void onMessageReceived(quint32 instanceId, QByteArray message);
    void raiseWindow();
    void onPipelineFailed() override;
    // The picture came: the failure page has nothing more to say.
    void closeFailurePage();
    int maximumFailureCount() const override;

    void pushPropertiesToQml();
    void setQmlProperty(QString name, QString value, bool open = false);
    void invokeQmlSetter(QString name, QString value, bool open);
    void onStatistics(ulong a0, ulong a1, ulong a2, ulong a3) override;
    // The statistics popup's picture, frame and source rows.
    void showPicture(const PictureReading &picture);
    // The stream's captions over the picture, when the viewer has them on.
    void showCaptions(bool carried, const QString &text);
    // Totals and rates per minute: lost before the decoder, recovered and not by FEC.
    void onLossStatistics(quint64 lost, double lostPerMinute, quint64 recovered, double recoveredPerMinute,
                          quint64 unrecovered, double unrecoveredPerMinute) override;
    void showStatus(const QString &state, const QString &source, int position, int count, const QString &reason,
                    int retrySeconds);

    void runTraceMode();
    void startProtocolHandlerSimulation(QString url);
    void runProtocolHandlerSimulation();
    void startStatisticsSimulation(bool enabled);
    void startTestPatternTimer(bool enabled);
    void runTestPattern();

    QList<HostPortSettings> m_hostPortSettings;
    QString m_trace;
    int m_packetCount = 1;
    double m_timeoutSec = 5.0;
    QQmlApplicationEngine *m_engine = nullptr;
    int m_qmlRetryCount = 0;
    QString m_simulatedProtocolUrl;
    // Trace mode's receivers: one source, with all its ports.
    SourceListener *m_traceListener = nullptr;
    bool m_tracing = false;
    QString m_failureMessageUrl;
    int m_maximumFailureCount = 0;
    QStringList m_qmlResetKeys;
    QHash<QString, QString> m_properties;
    // What the site fixes; a link may not change it.
    SitePolicy m_sitePolicy;
    bool m_qmlLoaded = false;
    bool m_userActionOpened = false;

signals:
    void fileOpenEvent(QUrl url);
    void addHostPortSettings(QString host, int port, double timeoutSec, QString protocol);
    void restartPipeline();
    void perfLogSignal();
    void appLogSignal();
    void gstLogSignal(QString);
    void webinarIdSignal(QString wid);
    void setTestPattern(QString pattern);

public slots:
    void qmlObjectCreated(QObject *obj, QUrl objUrl);
    // A link the viewer typed into the window, taken as a launched one; a refusal is said there.
    void openTypedLink(const QString &text);

private slots:
    void processPendingDatagrams(int portIndex, const QVector<MulticastReceiver::Datagram> &batch);
};

// The launch URL a typed link stands for: a tamso:// link as it is, "rtp://@G:P" and
// "udp://@G:P" as the group G on port P from any sender, "rtp://S@G:P" from the one sender S.
// Anything else gives an empty text and says why in `refusal`.
QString launchUrlOfTypedLink(const QString &text, QString *refusal);

// Picks the interface name for `platform` out of a "list:" specification.
QString chooseMulticastInterface(const QString &spec, const QString &platform);

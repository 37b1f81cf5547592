// Packet trace mode: counts the datagrams of one group and shows them in the trace window.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQmlApplicationEngine>

#include "network/multicastendpoint.h"
#include "network/multicastreceiver.h"

// Ports above 65535 keep their low 16 bits, as trace mode always took them.
static QString traceWithPortCut(const QString &trace)
{
    const int colon = trace.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = trace.mid(colon + 1).toInt(&ok, 10);
    if (colon < 0 || !ok || port <= 65535)
        return trace;
    return trace.left(colon + 1) + QString::number(port & 0xffff);
}

void TamsoApp::runTraceMode()
{
    QQmlApplicationEngine engine;
    qDebug() << "Instantiate QQmlApplicationEngine";
    const QUrl url(QStringLiteral("qrc:/trace.qml"));
    qDebug() << "Load root qml file from " << url;
    engine.load(url);
    m_engine = &engine;
    // The window exists once load() returns: tell it what is traced and what failed.
    m_qmlLoaded = !engine.rootObjects().isEmpty();
    setQmlProperty(QStringLiteral("trace_target"), m_trace);

    qDebug() << "Splitting the trace: " << m_trace;
    // "group:port" with one colon, or the bracketed IPv6 forms; either may name a source.
    const bool bracketed = m_trace.contains(QLatin1Char('['));
    if (bracketed || m_trace.split(QLatin1Char(':')).size() == 2) {
        const MulticastEndpoint endpoint = MulticastEndpoint::fromText(traceWithPortCut(m_trace));
        // Trace mode is a check of the network: the operating system picks the interface.
        m_traceReceiver = new MulticastReceiver(endpoint, QString(), this);
        if (m_traceReceiver->isReceiving()) {
            connect(m_traceReceiver, &MulticastReceiver::datagrams, this, &TamsoApp::processPendingDatagrams);
        } else {
            // The local join failed: nothing will arrive, whatever the network does.
            const QString problem = QStringLiteral("Cannot receive %1: %2").arg(m_trace, m_traceReceiver->error());
            qWarning() << "Trace socket: " << problem;
            setQmlProperty(QStringLiteral("trace_error"), problem);
        }
    } else {
        qDebug() << "Invalid trace, needs to be trace=239.0.0.1:1234";
        setQmlProperty(QStringLiteral("trace_error"),
                       QStringLiteral("Invalid trace, needs to be trace=239.0.0.1:1234"));
    }

    QGuiApplication::exec();
    // The engine goes when this returns; nothing may call into its scene afterwards.
    m_engine = nullptr;
    delete m_traceReceiver;
    m_traceReceiver = nullptr;
}

void TamsoApp::processPendingDatagrams(const QVector<MulticastReceiver::Datagram> &batch)
{
    // Trace mode has no objectCreated; the first datagram opens the bridge to the window.
    m_qmlLoaded = true;
    qDebug() << "Inside process pending datagrams";
    for (const MulticastReceiver::Datagram &datagram : batch) {
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount) + QStringLiteral(" from: ")
            + datagram.sender.toString();
        setQmlProperty(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

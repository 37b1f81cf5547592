// Packet trace mode: counts the datagrams of one group and shows them in the trace window.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QSocketNotifier>

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")
#include <QQmlApplicationEngine>

#include "pipelines/multicastendpoint.h"
#include "pipelines/multicastsocket.h"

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
        QString problem;
        const MulticastEndpoint endpoint = MulticastEndpoint::fromText(traceWithPortCut(m_trace));
        // Trace mode is a check of the network: the operating system picks the interface.
        m_traceSocket = MulticastSocket::open(endpoint, QString(), &problem);
        if (m_traceSocket) {
            g_socket_set_blocking(m_traceSocket, FALSE);
            m_traceNotifier = new QSocketNotifier(g_socket_get_fd(m_traceSocket), QSocketNotifier::Read, this);
            connect(m_traceNotifier, &QSocketNotifier::activated, this, &TamsoApp::processPendingDatagrams);
        } else {
            // The local join failed: nothing will arrive, whatever the network does.
            problem = QStringLiteral("Cannot receive %1: %2").arg(m_trace, problem);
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
    delete m_traceNotifier;
    m_traceNotifier = nullptr;
    g_clear_object(&m_traceSocket);
}

void TamsoApp::processPendingDatagrams()
{
    // Trace mode has no objectCreated; the first datagram opens the bridge to the window.
    m_qmlLoaded = true;
    qDebug() << "Inside process pending datagrams";
    if (!m_traceSocket)
        return;
    char buffer[65536];
    for (;;) {
        GSocketAddress *sender = nullptr;
        const gssize size = g_socket_receive_from(m_traceSocket, &sender, buffer, sizeof buffer, nullptr, nullptr);
        if (size < 0)
            break; // nothing more to read now
        QString from;
        if (G_IS_INET_SOCKET_ADDRESS(sender)) {
            gchar *text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(sender)));
            from = QHostAddress(QString::fromUtf8(text)).toString();
            g_free(text);
        }
        g_clear_object(&sender);
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount) + QStringLiteral(" from: ")
            + from;
        setQmlProperty(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

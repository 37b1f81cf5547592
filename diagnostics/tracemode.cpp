// Packet trace mode: counts the datagrams of one group and shows them in the trace window.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QQmlApplicationEngine>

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
    const QStringList parts = m_trace.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        const QHostAddress group(parts.at(0));
        // Ports above 65535 keep their low 16 bits.
        const quint16 port = quint16(parts.at(1).toInt(nullptr, 10));
        QString problem;
        // Shared, so a player on the same machine can still listen to the group.
        if (!m_udpSocket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress)) {
            problem = QStringLiteral("Cannot listen on port %1: %2").arg(port).arg(m_udpSocket.errorString());
        } else if (!m_udpSocket.joinMulticastGroup(group)) {
            problem = QStringLiteral("Cannot join the group %1: %2")
                          .arg(parts.at(0).isEmpty() ? QStringLiteral("(none)") : parts.at(0),
                               m_udpSocket.errorString());
        }
        if (!problem.isEmpty()) {
            // The local join failed: nothing will arrive, whatever the network does.
            qWarning() << "Trace socket: " << problem;
            setQmlProperty(QStringLiteral("trace_error"), problem);
        }
        connect(&m_udpSocket, &QUdpSocket::readyRead, this, &TamsoApp::processPendingDatagrams);
    } else {
        qDebug() << "Invalid trace, needs to be trace=239.0.0.1:1234";
        setQmlProperty(QStringLiteral("trace_error"),
                       QStringLiteral("Invalid trace, needs to be trace=239.0.0.1:1234"));
    }

    QGuiApplication::exec();
    // The engine goes when this returns; nothing may call into its scene afterwards.
    m_engine = nullptr;
}

void TamsoApp::processPendingDatagrams()
{
    // Trace mode has no objectCreated; the first datagram opens the bridge to the window.
    m_qmlLoaded = true;
    qDebug() << "Inside process pending datagrams";
    while (m_udpSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udpSocket.receiveDatagram();
        const QString line = QStringLiteral("Got packet #") + QString::number(m_packetCount)
            + QStringLiteral(" from: ") + datagram.senderAddress().toString();
        setQmlProperty(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

// Packet trace mode: counts the datagrams of one source, on each of its ports, and shows
// them in the trace window.
#include "app/tamsoapp.h"

#include <QDebug>
#include <QGuiApplication>
#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QTimer>

#include <vector>

#include "app/checktarget.h"
#include "app/sourcelistener.h"
#include "network/multicastendpoint.h"
#include "network/streamformdetector.h"

namespace {
const char invalidTrace[] = "Invalid trace, needs to be trace=239.0.0.1:1234";

// Ports above 65535 keep their low 16 bits, as trace mode always took them.
QString traceWithPortCut(const QString &trace)
{
    const int colon = trace.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int port = trace.mid(colon + 1).toInt(&ok, 10);
    if (colon < 0 || !ok || port <= 65535)
        return trace;
    return trace.left(colon + 1) + QString::number(port & 0xffff);
}

// A source as a link writes it ("fec://G:P", "rtp://S@G:P"), joined as the viewer joins it,
// or the short "G:P" / "S@G:P" / "[G6]:P", joined on the interface the system picks.
// False when the text is neither.
bool traceTarget(const QString &trace, CheckTarget *target)
{
    if (trace.contains(QLatin1String("://"))) {
        *target = CheckTarget::fromSourceUrl(trace, qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE"));
        if (target->kind == HostPortSettings::Kind::Web)
            target->problem = QStringLiteral("a web source arrives by no multicast");
        return true;
    }
    if (!trace.contains(QLatin1Char('[')) && trace.split(QLatin1Char(':')).size() != 2)
        return false;
    target->text = trace;
    target->kind = HostPortSettings::Kind::Passthrough;
    target->ports = {{MulticastEndpoint::fromText(traceWithPortCut(trace)), QString()}};
    return true;
}

// One line per port: its count and how many came in the last second.
QString portLines(const std::vector<SourceListener::PortCount> &ports, std::vector<quint64> *counted)
{
    counted->resize(ports.size());
    QStringList lines;
    for (size_t i = 0; i < ports.size(); ++i) {
        const SourceListener::PortCount &port = ports.at(i);
        lines.append(QStringLiteral("%1 %2: %3 received, %4 per second")
                         .arg(port.port.endpoint.port())
                         .arg(port.port.role)
                         .arg(port.packets)
                         .arg(port.packets - counted->at(i)));
        (*counted)[i] = port.packets;
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace

void TamsoApp::runTraceMode()
{
    m_tracing = true;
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
    CheckTarget target;
    QTimer portTimer;
    if (!traceTarget(m_trace, &target)) {
        qDebug() << invalidTrace;
        setQmlProperty(QStringLiteral("trace_error"), QString::fromLatin1(invalidTrace));
    } else {
        m_traceListener = new SourceListener(target, this);
        if (m_traceListener->joined()) {
            connect(m_traceListener, &SourceListener::datagrams, this, &TamsoApp::processPendingDatagrams);
        } else {
            // Nothing will arrive, whatever the network does.
            const QString problem = QStringLiteral("Cannot receive %1: %2").arg(m_trace, m_traceListener->error());
            qWarning() << "Trace socket: " << problem;
            setQmlProperty(QStringLiteral("trace_error"), problem);
        }
        if (m_traceListener->joined() && m_traceListener->ports().size() > 1) {
            const SourceListener *listener = m_traceListener;
            auto show = [this, listener, counted = std::vector<quint64>()]() mutable {
                setQmlProperty(QStringLiteral("trace_ports"), portLines(listener->ports(), &counted));
            };
            show();
            connect(&portTimer, &QTimer::timeout, this, show);
            portTimer.start(1000);
        }
    }

    QGuiApplication::exec();
    portTimer.stop();
    // The engine goes when this returns; nothing may call into its scene afterwards.
    m_engine = nullptr;
    delete m_traceListener;
    m_traceListener = nullptr;
    m_tracing = false;
}

void TamsoApp::processPendingDatagrams(int portIndex, const QVector<MulticastReceiver::Datagram> &batch)
{
    Q_UNUSED(portIndex)
    // Trace mode has no objectCreated; the first datagram opens the bridge to the window.
    m_qmlLoaded = true;
    qDebug() << "Inside process pending datagrams";
    for (const MulticastReceiver::Datagram &datagram : batch) {
        StreamFormDetector::Form form = StreamFormDetector::classify(
            reinterpret_cast<const unsigned char *>(datagram.payload.constData()),
            std::size_t(datagram.payload.size()));
        if (form == StreamFormDetector::Form::Undecided)
            form = StreamFormDetector::Form::Neither; // one datagram is all there is to tell by
        const QString line = QStringLiteral("Got packet #%1 from: %2 (%3)")
                                 .arg(m_packetCount)
                                 .arg(datagram.sender.toString(), QLatin1String(StreamFormDetector::describe(form)));
        setQmlProperty(QStringLiteral("packet"), line);
        ++m_packetCount;
    }
}

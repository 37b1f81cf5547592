#include "pipelines/passthroughhelper.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

#include "pipelines/multicastendpoint.h"
#include "pipelines/multicastsocket.h"
#include "platform/platform.h"

namespace {
const char *const pipelineTemplate =
    "udpsrc timeout=${TIMEOUT} name=udpvideo address=${ADDRESS} port=${PORT} auto-multicast=true "
    "caps=\"application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)MP2T\""
    "         ! rtpjitterbuffer ! rtpmp2tdepay"
    "         ! tsdemux name=demux demux. ! video/x-h264 ! queue ! h264parse ! avdec_h264 ! videoconvert"
    "         ! glupload ! qmlglsink name=\"glsink\" sync=true async=false demux."
    "         ! audio/mpeg ! queue ! aacparse ! avdec_aac ! audioconvert ! volume name=volume ! ${AUDIOSINK}";

const int statisticsIntervalMs = 1000;

bool isDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}
} // namespace

PassthroughHelper::PassthroughHelper(QString address, int port, QString timeoutText)
    : m_address(address)
    , m_port(port)
    , m_portText(QString::number(port))
    , m_timeoutText(timeoutText)
{
    connect(&m_statsTimer, &QTimer::timeout, this, &PassthroughHelper::emitStatistics);
}

PassthroughHelper::~PassthroughHelper()
{
    // Before the counter goes: the probe on "udpvideo" adds to it.
    destroyPipeline();
}

bool PassthroughHelper::isSafeHost(const QString &host)
{
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (plainName.match(host).hasMatch())
        return true;
    // IPv6 literals; a scope suffix ("%name") is not let through.
    static const QRegularExpression ipv6Chars(QStringLiteral("^[0-9A-Fa-f:.]+$"));
    QHostAddress address;
    return ipv6Chars.match(host).hasMatch() && address.setAddress(host)
        && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool PassthroughHelper::isSafePort(int port)
{
    return port >= 0 && port <= 65535;
}

QString PassthroughHelper::description() const
{
    QString text = QString::fromLatin1(pipelineTemplate);
    text.replace(QLatin1String("${AUDIOSINK}"), Platform::audioSinkName());
    // One sender only: udpsrc cannot join so, it is given a socket that has joined.
    if (m_address.contains(QLatin1Char('@'))) {
        text.replace(QLatin1String("address=${ADDRESS} "), QString());
        text.replace(QLatin1String("auto-multicast=true"), QLatin1String("auto-multicast=false"));
    }
    text.replace(QLatin1String("${ADDRESS}"), m_address);
    text.replace(QLatin1String("${TIMEOUT}"), m_timeoutText);
    text.replace(QLatin1String("${PORT}"), m_portText);
    return text;
}

GstElement *PassthroughHelper::pipeline()
{
    if (m_pipeline)
        return m_pipeline.get();

    qDebug() << "Need to create pipeline";
    QString text;
    if (qEnvironmentVariableIsSet("TAMSO_PIPELINE")) {
        // The override is the user's own description, taken as it stands.
        text = qEnvironmentVariable("TAMSO_PIPELINE");
    } else {
        const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(m_address, m_port);
        if (m_address.contains(QLatin1Char('@')) && !endpoint.isValid()) {
            qWarning() << "Refusing to build a pipeline for the source " << m_address << ": " << endpoint.error();
            return nullptr;
        }
        if (!endpoint.isSourceSpecific() && !isSafeHost(m_address)) {
            qWarning() << "Refusing to build a pipeline for the source host " << m_address;
            return nullptr;
        }
        if (!isSafePort(m_port)) {
            qWarning() << "Refusing to build a pipeline for the source port " << m_port;
            return nullptr;
        }
        if (!isDigits(m_timeoutText)) {
            qWarning() << "Refusing to build a pipeline with the time-out " << m_timeoutText;
            return nullptr;
        }
        text = description();
    }
    qDebug() << "Final pipeline: " << text;

    GErrorRef error;
    // A partial graph is no use either: without its elements it cannot play the source.
    GstPipelineRef element(sinkFloating(gst_parse_launch(text.toUtf8().constData(), outRef(error))));
    if (error) {
        qWarning() << "Error creating pipeline: " << error->message;
        return nullptr;
    }
    if (!element)
        return nullptr;
    const GstObjectRef<GstElement> source(gst_bin_get_by_name(GST_BIN(element.get()), "udpvideo"));
    if (!qEnvironmentVariableIsSet("TAMSO_PIPELINE") && source && !receiveOn(source.get()))
        return nullptr;
    m_pipeline = std::move(element);

    if (source) {
        addByteCounter(source.get(), &m_videoBytes);
        m_statsTimer.start(statisticsIntervalMs);
    } else {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
    }
    reportFirstAudioBuffer(m_pipeline.get());
    return m_pipeline.get();
}

bool PassthroughHelper::receiveOn(GstElement *udpsrc) const
{
    const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(m_address, m_port);
    const QString iface = qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE");
    if (endpoint.isSourceSpecific()) {
        QString error;
        if (!MulticastSocket::attach(udpsrc, endpoint, iface, &error)) {
            qWarning() << "Cannot receive" << endpoint.text() << ":" << error;
            return false;
        }
    } else if (endpoint.isIPv6() && !iface.isEmpty()) {
        // IPv6 joins need an interface more often than IPv4 ones; the description stays as it is.
        g_object_set(udpsrc, "multicast-iface", iface.toUtf8().constData(), nullptr);
    }
    return true;
}

// The whole transport stream counts as video; the other three totals stay 0.
void PassthroughHelper::emitStatistics()
{
    if (!m_pipeline)
        return;
    emit update(0, 0, ulong(quint32(m_videoBytes.load(std::memory_order_relaxed))), 0);
}

#include "pipelines/passthroughhelper.h"

#include <QDebug>

#include "core/elementnames.h"
#include "network/multicastendpoint.h"
#include "network/multicastsocket.h"
#include "pipelines/rtplossprobe.h"
#include "platform/platform.h"

namespace {
// The template, as parsed (the tuning may swap videoconvert ! glupload for glupload ! glcolorconvert):
//
//   udpsrc "udpvideo" -> rtpjitterbuffer -> rtpmp2tdepay -> tsdemux "demux"
//     demux. video/x-h264 -> queue -> h264parse -> avdec_h264 -> videoconvert -> glupload -> qmlglsink "glsink"
//     demux. audio/mpeg   -> queue -> aacparse -> avdec_aac -> audioconvert -> volume "volume" -> audio sink
const char *const pipelineTemplate =
    "udpsrc timeout=${TIMEOUT} name=udpvideo address=${ADDRESS} port=${PORT} auto-multicast=true "
    "caps=\"application/x-rtp, media=(string)video, clock-rate=(int)90000, encoding-name=(string)MP2T\""
    "         ! rtpjitterbuffer ! rtpmp2tdepay"
    "         ! tsdemux name=demux demux. ! video/x-h264 ! queue ! h264parse ! avdec_h264 ! videoconvert"
    "         ! glupload ! qmlglsink name=\"glsink\" sync=true async=false demux."
    "         ! audio/mpeg ! queue ! aacparse ! avdec_aac ! audioconvert ! volume name=volume ! ${AUDIOSINK}";

const int statisticsIntervalMs = 1000;
// The sink's counts go to the log once a minute.
const int sinkStatisticsTicks = 60;

GstPadProbeReturn count_frames_cb(GstPad *, GstPadProbeInfo *, gpointer data)
{
    static_cast<std::atomic<quint64> *>(data)->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}
} // namespace

PassthroughHelper::PassthroughHelper(QString address, int port, QString timeoutText)
    : m_address(address)
    , m_port(port)
    , m_portText(QString::number(port))
    , m_timeoutText(timeoutText)
    , m_selection(StreamChoice::fromEnvironment())
{
    connect(&m_statsTimer, &QTimer::timeout, this, &PassthroughHelper::emitStatistics);
}

PassthroughHelper::~PassthroughHelper()
{
    // Before the counter goes: the probe on "udpvideo" adds to it.
    releasePipeline();
}

bool PassthroughHelper::isOverridden()
{
    return qEnvironmentVariableIsSet("TAMSO_PIPELINE");
}

QString PassthroughHelper::description(const ReceiveTuning &tuning) const
{
    QString text = tuning.applyToDescription(QString::fromLatin1(pipelineTemplate));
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

GstElement *PassthroughHelper::createPipeline()
{
    qDebug() << "Need to create pipeline";
    QString text;
    const bool overridden = isOverridden();
    const ReceiveTuning tuning = overridden ? ReceiveTuning() : ReceiveTuning::fromEnvironment();
    if (overridden) {
        // The override is the user's own description, taken as it stands.
        text = qEnvironmentVariable("TAMSO_PIPELINE");
    } else {
        text = description(tuning);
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
    const GstObjectRef<GstElement> source(gst_bin_get_by_name(GST_BIN(element.get()), ElementNames::videoSource));
    if (!overridden && source && !receiveOn(source.get()))
        return nullptr;
    if (!overridden
        && (!m_selection.install(element.get()) || !m_lateFrames.install(element.get())
            || !m_graph.install(element.get(), &m_lateFrames)
            || !tuning.applyToPipeline(element.get())))
        return nullptr;

    if (const GstObjectRef<GstElement> jitterBuffer = ReceiveTuning::findByFactory(element.get(), "rtpjitterbuffer"))
        RtpLossProbe::attach(jitterBuffer.get());
    if (source) {
        addByteCounter(source.get(), &m_videoBytes);
        m_statsTimer.start(statisticsIntervalMs);
    } else {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
    }
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(element.get()), ElementNames::videoSink));
    if (const GstObjectRef<GstPad> pad {sink ? gst_element_get_static_pad(sink.get(), "sink") : nullptr})
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_frames_cb, &m_sinkFrames, nullptr);
    reportFirstAudioBuffer(element.get());
    return element.release();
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

void PassthroughHelper::aboutToRelease()
{
    logSinkStatistics();
}

void PassthroughHelper::logSinkStatistics() const
{
    if (!m_pipeline)
        return;
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), ElementNames::videoSink));
    if (!sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "stats"))
        return;
    GValueHolder stats;
    g_value_init(stats.get(), GST_TYPE_STRUCTURE);
    g_object_get_property(G_OBJECT(sink.get()), "stats", stats.get());
    const Borrowed<const GstStructure> counts = gst_value_get_structure(stats.get());
    guint64 rendered = 0;
    guint64 dropped = 0;
    if (!counts || !gst_structure_get_uint64(counts, "rendered", &rendered)
        || !gst_structure_get_uint64(counts, "dropped", &dropped)) {
        qWarning() << "The video sink gave no frame counts";
        return;
    }
    // The sink counts only while it sends QoS events; the probe counts every frame that reached it.
    qInfo().noquote() << QStringLiteral("Video sink: %1 frames arrived, rendered %2, dropped %3; %4")
                              .arg(m_sinkFrames.load(std::memory_order_relaxed))
                              .arg(rendered)
                              .arg(dropped)
                              .arg(m_lateFrames.describe());
}

// The whole transport stream counts as video; the other three totals stay 0.
void PassthroughHelper::emitStatistics()
{
    if (!m_pipeline)
        return;
    if (++m_statisticsTicks % sinkStatisticsTicks == 0)
        logSinkStatistics();
    emit update(0, 0, ulong(quint32(m_videoBytes.load(std::memory_order_relaxed))), 0);
}

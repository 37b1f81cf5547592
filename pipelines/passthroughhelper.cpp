#include "pipelines/passthroughhelper.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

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
enum { Audio0, Audio1, Video0, Video1 };

using Counters = std::array<std::atomic<quint64>, 4>;

GstPadProbeReturn count_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    auto *counters = static_cast<std::shared_ptr<Counters> *>(data);
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        (**counters)[Video0].fetch_add(gst_buffer_get_size(buffer), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void release_counters_cb(gpointer data)
{
    delete static_cast<std::shared_ptr<Counters> *>(data);
}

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
    , m_counters(std::make_shared<Counters>())
{
    for (auto &counter : *m_counters)
        counter.store(0, std::memory_order_relaxed);
}

PassthroughHelper::~PassthroughHelper()
{
    destroyPipeline();
    if (m_statsTimer) {
        m_statsTimer->stop();
        delete m_statsTimer;
        m_statsTimer = nullptr;
    }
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
        if (!isSafeHost(m_address)) {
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
    m_pipeline = std::move(element);

    const GstObjectRef<GstElement> source(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), "udpvideo"));
    if (source) {
        if (const GstObjectRef<GstPad> pad{gst_element_get_static_pad(source.get(), "src")})
            gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_bytes_cb,
                              new std::shared_ptr<Counters>(m_counters), release_counters_cb);
        if (!m_statsTimer) {
            m_statsTimer = new QTimer();
            connect(m_statsTimer, &QTimer::timeout, this, &PassthroughHelper::emitStatistics);
        }
        m_statsTimer->start(statisticsIntervalMs);
    } else {
        qDebug() << "Unable to retrieve udpsrc by name for statistics";
    }
    reportFirstAudioBuffer(m_pipeline.get());
    return m_pipeline.get();
}

void PassthroughHelper::emitStatistics()
{
    if (!m_pipeline)
        return;
    const auto low = [this](int i) { return ulong(quint32((*m_counters)[i].load(std::memory_order_relaxed))); };
    emit update(low(Audio0), low(Audio1), low(Video0), low(Video1));
}

void PassthroughHelper::destroyPipeline()
{
    if (!m_pipeline)
        return;
    qDebug() << "Destroying the pipeline";
    releasePipeline(m_pipeline);
}

void PassthroughHelper::setMute(bool onOff)
{
    m_muted = onOff;
    applyMute(m_pipeline.get(), onOff);
}

void PassthroughHelper::setVolume(float level)
{
    applyVolume(m_pipeline.get(), level);
}

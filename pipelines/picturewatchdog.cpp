#include "pipelines/picturewatchdog.h"

#include <QDebug>

#include <algorithm>

#include "core/elementnames.h"
#include "pipelines/transportgraph.h"

namespace {
// A picture needs a key frame first: shorter time-outs are for silence, not for this.
const int minimumTimeoutMs = 1000;
const int checksPerTimeout = 10;
const int minimumCheckMs = 50;
const int maximumCheckMs = 500;

struct ProbeData
{
    std::shared_ptr<void> owner;
    std::atomic<quint64> *counter;
    // Set for the picture probe only.
    std::atomic<qint64> *lastUs = nullptr;
    std::atomic<quint64> *stalls = nullptr;
    std::atomic<quint64> *stallMs = nullptr;
};

GstPadProbeReturn count_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    Q_UNUSED(info)
    auto *probe = static_cast<ProbeData *>(data);
    const quint64 before = probe->counter->fetch_add(1, std::memory_order_relaxed);
    if (probe->lastUs) {
        const qint64 now = g_get_monotonic_time();
        const qint64 last = probe->lastUs->exchange(now, std::memory_order_relaxed);
        const qint64 gapMs = last ? (now - last) / 1000 : 0;
        // The first picture is shown while the pipeline still pauses: the wait for the
        // second is its start, not a stall.
        if (before > 1 && gapMs > PictureWatchdog::kStallMs) {
            probe->stalls->fetch_add(1, std::memory_order_relaxed);
            probe->stallMs->fetch_add(quint64(gapMs), std::memory_order_relaxed);
        }
    }
    return GST_PAD_PROBE_OK;
}

void release_probe_data_cb(gpointer data)
{
    delete static_cast<ProbeData *>(data);
}
} // namespace

PictureWatchdog::PictureWatchdog(GstElement *pipeline, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_pipeline(pipeline)
    , m_timeoutMs(std::max(timeoutMs, minimumTimeoutMs))
    , m_counts(std::make_shared<Counts>())
{
    m_pictureProbe = addCounter(ElementNames::videoSink, "sink", &Counts::pictures);
    m_packetProbe = addCounter(ElementNames::videoSource, "src", &Counts::packets);
    m_soundProbe = addCounter(ElementNames::volume, "src", &Counts::sounds);
    if (!m_pictureProbe)
        qDebug() << "PictureWatchdog: the pipeline has no picture sink to watch";
    connect(&m_timer, &QTimer::timeout, this, &PictureWatchdog::check);
    m_timer.start(std::clamp(m_timeoutMs / checksPerTimeout, minimumCheckMs, maximumCheckMs));
}

// The guards remove the probes and drop their pads.
PictureWatchdog::~PictureWatchdog() = default;

GstPadProbeGuard PictureWatchdog::addCounter(const char *element, const char *pad,
                                             std::atomic<quint64> Counts::*counter)
{
    const GstObjectRef<GstElement> found(m_pipeline ? gst_bin_get_by_name(GST_BIN(m_pipeline), element) : nullptr);
    GstObjectRef<GstPad> probed(found ? gst_element_get_static_pad(found.get(), pad) : nullptr);
    if (!probed)
        return GstPadProbeGuard();
    // The probe holds its own share of the counts: it may fire once more while it goes.
    auto *data = new ProbeData {m_counts, &((*m_counts).*counter)};
    if (counter == &Counts::pictures) {
        data->lastUs = &m_counts->lastPictureUs;
        data->stalls = &m_counts->stalls;
        data->stallMs = &m_counts->stallMs;
    }
    return GstPadProbeGuard(std::move(probed),
                            GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), count_cb, data,
                            release_probe_data_cb);
}

bool PictureWatchdog::playing() const
{
    // Asked to play, and receiving. A sink that waits for its first buffer holds the
    // pipeline in PAUSED, so PLAYING itself may never come.
    GST_OBJECT_LOCK(m_pipeline);
    const bool playing = GST_STATE_TARGET(m_pipeline) == GST_STATE_PLAYING && GST_STATE(m_pipeline) >= GST_STATE_PAUSED;
    GST_OBJECT_UNLOCK(m_pipeline);
    return playing;
}

void PictureWatchdog::check()
{
    if (!m_pictureProbe)
        return;
    quint64 pictures = m_counts->pictures.load(std::memory_order_relaxed);
    if (TransportGraph::carriesNoVideo(m_pipeline))
        pictures += m_counts->sounds.load(std::memory_order_relaxed);
    const quint64 packets = m_counts->packets.load(std::memory_order_relaxed);
    // Time only counts while the pipeline plays; before that nothing can arrive.
    if (!playing()) {
        m_sincePicture.invalidate();
        return;
    }
    if (!m_sincePicture.isValid())
        m_sincePicture.start();
    if (!m_receiving && (packets != 0 || !m_packetProbe)) {
        m_receiving = true;
        emit receiving();
    }
    if (pictures != m_pictures) {
        m_pictures = pictures;
        m_packets = packets;
        m_packetsSincePicture = false;
        m_sincePicture.start();
        if (!m_sawPicture) {
            m_sawPicture = true;
            emit firstPicture();
        }
        return;
    }
    if (packets != m_packets) {
        m_packets = packets;
        m_packetsSincePicture = true;
    }
    const bool keyFrameWait = !m_sawPicture && TransportGraph::waitingForKeyFrame(m_pipeline);
    if (keyFrameWait && !m_toldKeyFrameWait) {
        m_toldKeyFrameWait = true;
        qInfo() << "Waiting for the first key frame: the video arrives, but none it could start from yet";
        emit waitingForKeyFrame();
    }
    if (m_waitingForKeyFrame && !keyFrameWait) {
        // The key frame came: the picture gets the whole time-out from here.
        m_sincePicture.start();
    }
    m_waitingForKeyFrame = keyFrameWait;
    if (keyFrameWait && m_sincePicture.elapsed() < std::max<qint64>(m_timeoutMs, kKeyFrameWaitMs))
        return;
    // Silence is the receiving source's own time-out; this one is for packets without pictures.
    const bool packetsWithoutPicture = m_packetsSincePicture || !m_packetProbe;
    if (packetsWithoutPicture && m_sincePicture.elapsed() >= m_timeoutMs) {
        // Like the source's own time-out, this repeats while the trouble lasts.
        m_packetsSincePicture = false;
        m_sincePicture.start();
        qWarning() << "No picture for" << m_timeoutMs << "ms although packets arrive";
        emit noPicture();
    }
}

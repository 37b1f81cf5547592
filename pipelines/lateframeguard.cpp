#include "pipelines/lateframeguard.h"

#include <QDebug>

#include <gst/base/gstbasesink.h>

#include "core/elementnames.h"
#include "core/gstref.h"

namespace {
// What the sink allows while dropping: GStreamer's own default for video sinks.
const gint64 droppingMaxLatenessNs = 20 * GST_MSECOND;
} // namespace

bool LateFrameGuard::install(GstElement *pipeline)
{
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSink));
    const GstObjectRef<GstPad> pad(sink ? gst_element_get_static_pad(sink.get(), "sink") : nullptr);
    if (!pad) {
        qWarning() << "Cannot watch late frames: the pipeline has no video sink";
        return false;
    }
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      frame_cb, this, nullptr);
    return true;
}

GstPadProbeReturn LateFrameGuard::frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *guard = static_cast<LateFrameGuard *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        guard->onFrame(pad, GST_PAD_PROBE_INFO_BUFFER(info));
    else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_SEGMENT)
        guard->onSegment(GST_PAD_PROBE_INFO_EVENT(info));
    return GST_PAD_PROBE_OK;
}

void LateFrameGuard::onSegment(GstEvent *event)
{
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haveSegment = segment && segment->format == GST_FORMAT_TIME;
    if (m_haveSegment)
        gst_segment_copy_into(segment, &m_segment);
}

void LateFrameGuard::onFrame(GstPad *pad, GstBuffer *buffer)
{
    const GstObjectRef<GstElement> sink(gst_pad_get_parent_element(pad));
    if (!sink || GST_STATE(sink.get()) != GST_STATE_PLAYING || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    const GstObjectRef<GstClock> clock(gst_element_get_clock(sink.get()));
    if (!clock)
        return;
    const GstClockTime now = gst_clock_get_time(clock.get()) - gst_element_get_base_time(sink.get());
    const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(sink.get()));

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_haveSegment)
        return;
    const guint64 due = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (due == GST_CLOCK_TIME_NONE)
        return;
    const qint64 latenessMs = (qint64(now) - qint64(due + latency)) / qint64(GST_MSECOND);
    const LatenessPolicy::Mode before = m_policy.mode();
    const LatenessPolicy::Mode after = m_policy.feed(latenessMs, g_get_monotonic_time() / 1000);
    if (after == before)
        return;
    ++m_switches;
    const bool dropping = after == LatenessPolicy::Mode::DropLateFrames;
    g_object_set(sink.get(), "qos", gboolean(dropping), "max-lateness", dropping ? droppingMaxLatenessNs : gint64(-1),
                 nullptr);
    if (dropping)
        qWarning().noquote()
            << QStringLiteral("The picture is %1 ms behind: dropping late frames to keep up").arg(latenessMs);
    else
        qInfo().noquote() << QStringLiteral("The picture has kept up for %1 s: showing every frame again")
                                 .arg(LatenessPolicy::recoverAfterMs / 1000);
}

QString LateFrameGuard::describe() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_policy.mode() == LatenessPolicy::Mode::DropLateFrames)
        return QStringLiteral("dropping late frames since the picture fell %1 ms behind")
            .arg(m_policy.switchLatenessMs());
    return m_switches ? QStringLiteral("showing every frame again") : QStringLiteral("showing every late frame");
}

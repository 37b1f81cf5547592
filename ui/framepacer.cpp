#include "ui/framepacer.h"

#include <gst/base/gstbasesink.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
// Without a duration on the frame: a frame period at 25 fps, the slowest usual rate.
constexpr gint64 kDefaultPeriodUs = 40000;
constexpr gint64 kAheadPeriods = 2;
} // namespace

struct FramePacer::State
{
    GstElement *sink = nullptr; // borrowed: the pipeline outlives the probe's use of it
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    gint64 lastSyncUs = 0;
    gint64 lastShownUs = 0;
    GstSegment segment;
};

FramePacer::FramePacer(GstElement *sink)
    : m_state(std::make_shared<State>())
{
    m_state->sink = sink;
    gst_segment_init(&m_state->segment, GST_FORMAT_UNDEFINED);
    GstObjectRef<GstPad> pad(sink ? gst_element_get_static_pad(sink, "sink") : nullptr);
    m_probe = GstPadProbeGuard(std::move(pad),
                               GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                               pace_cb, new std::shared_ptr<State>(m_state), release_cb);
}

FramePacer::~FramePacer()
{
    stop();
}

void FramePacer::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped = true;
    }
    m_state->wake.notify_all();
    m_probe.reset();
}

void FramePacer::synchronized()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->lastSyncUs = g_get_monotonic_time();
    }
    m_state->wake.notify_all();
}

void FramePacer::release_cb(gpointer data)
{
    delete static_cast<std::shared_ptr<State> *>(data);
}

GstPadProbeReturn FramePacer::pace_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    State &state = **static_cast<std::shared_ptr<State> *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        const Borrowed<GstEvent> event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment *segment = nullptr;
            gst_event_parse_segment(event, &segment);
            std::lock_guard<std::mutex> lock(state.mutex);
            gst_segment_copy_into(segment, &state.segment);
        }
        return GST_PAD_PROBE_OK;
    }
    const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement *sink = state.sink;
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer) || GST_STATE(sink) != GST_STATE_PLAYING)
        return GST_PAD_PROBE_OK;
    const GstObjectRef<GstClock> clock(gst_element_get_clock(sink));
    if (!clock)
        return GST_PAD_PROBE_OK;

    std::unique_lock<std::mutex> lock(state.mutex);
    const guint64 runningTime = gst_segment_to_running_time(&state.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (runningTime == GST_CLOCK_TIME_NONE)
        return GST_PAD_PROBE_OK;
    // As the sink reckons it: the latency includes its render delay, which it syncs ahead by.
    GstBaseSink *base = GST_BASE_SINK(sink);
    const GstClockTime due = gst_element_get_base_time(sink) + runningTime + gst_base_sink_get_latency(base)
        - std::min(gst_base_sink_get_render_delay(base), gst_base_sink_get_latency(base));
    const gint64 nowUs = g_get_monotonic_time();
    const auto steadyNow = std::chrono::steady_clock::now();
    const GstClockTimeDiff untilDue = GST_CLOCK_DIFF(gst_clock_get_time(clock.get()), due);
    const gint64 dueUs = nowUs + untilDue / 1000;
    const gint64 periodUs
        = GST_BUFFER_DURATION_IS_VALID(buffer) ? gint64(GST_BUFFER_DURATION(buffer) / 1000) : kDefaultPeriodUs;
    // Behind its predecessor frames come about a period ahead of their time. The first one,
    // and one far ahead (after a gap, a clock that changed), go on: the sink times them itself.
    if (state.lastShownUs == 0 || untilDue > kAheadPeriods * periodUs * 1000) {
        state.lastShownUs = nowUs;
        return GST_PAD_PROBE_OK;
    }

    // Its due time, as the sink itself would wait; the sink then finds it on time.
    using Us = std::chrono::microseconds;
    const auto steadyAt = [nowUs, steadyNow](gint64 us) { return steadyNow + Us(us - nowUs); };
    state.wake.wait_until(lock, steadyAt(dueUs), [&state]() { return state.stopped; });
    // Then the previous frame's sync, unless the frame is late already.
    const gint64 limitUs = std::max(dueUs, nowUs) + periodUs;
    if (g_get_monotonic_time() < dueUs + periodUs)
        state.wake.wait_until(lock, steadyAt(limitUs),
                              [&state]() { return state.stopped || state.lastSyncUs >= state.lastShownUs; });
    state.lastShownUs = g_get_monotonic_time();
    return GST_PAD_PROBE_OK;
}

/*
 * Keeps picture and sound going on a slow computer, with two pad probes that work separately. The
 * one on the video sink's pad measures each frame's lateness, feeds it to the policy and changes
 * the sink's properties when the mode changes. The one on the decoder's input looks at how much
 * video is queued and drops frames up to a key frame when it is too much. install() has to come
 * before watchDecoder(), because the input probe asks the sink found there for its latency.
 */
#include "pipelines/lateframeguard.h"

#include <QDebug>

#include <gst/base/gstbasesink.h>

#include "core/elementnames.h"
#include "core/gstref.h"

namespace {
// What the sink allows while dropping: GStreamer's own default for video sinks.
const gint64 droppingMaxLatenessNs = 20 * GST_MSECOND;
// How much video may wait before a decoder beyond the pipeline's latency (which waits there in
// any case, for the sink's clock) before the decoder skips ahead: once the queue is full the
// demultiplexer waits, and the sound with it.
const GstClockTime skipBeyondLatencyNs = 1500 * GST_MSECOND;
// A stream that refreshes its picture bit by bit may send no key frame again: a skip ends
// after this long in any case, and the picture recovers as the stream refreshes it.
const gint64 longestSkipUs = 5 * G_USEC_PER_SEC;
} // namespace

bool LateFrameGuard::install(GstElement *pipeline)
{
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSink));
    const GstObjectRef<GstPad> pad(sink ? gst_element_get_static_pad(sink.get(), "sink") : nullptr);
    if (!pad) {
        qWarning() << "Cannot watch late frames: the pipeline has no video sink";
        return false;
    }
    // Events are watched along with buffers because m_lateness is fed from both. The probe holds a
    // plain pointer to this object and has no release callback.
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      frame_cb, this, nullptr);
    // The local reference ends with this function, so the pointer is good only as long as the
    // pipeline keeps its sink.
    m_sink = sink.get();
    return true;
}

// Walks upstream pad by pad. A missing link makes each later step null, so the one check at the
// end covers a failure anywhere on the way.
void LateFrameGuard::watchDecoder(GstElement *decoder)
{
    // decoder <- parser <- queue: the queue the demultiplexer fills for this decoder.
    const GstObjectRef<GstPad> input(gst_element_get_static_pad(decoder, "sink"));
    const GstObjectRef<GstPad> parsed(input ? gst_pad_get_peer(input.get()) : nullptr);
    const GstObjectRef<GstElement> parser(parsed ? gst_pad_get_parent_element(parsed.get()) : nullptr);
    const GstObjectRef<GstPad> parserInput(parser ? gst_element_get_static_pad(parser.get(), "sink") : nullptr);
    const GstObjectRef<GstPad> queued(parserInput ? gst_pad_get_peer(parserInput.get()) : nullptr);
    GstObjectRef<GstElement> queue(queued ? gst_pad_get_parent_element(queued.get()) : nullptr);
    const Borrowed<GstElementFactory> factory = queue ? gst_element_get_factory(queue.get()) : nullptr;
    // The factory's name is compared, not the element's own, which can be anything. Another
    // element here might lack the current-level-time property that skipInput() reads.
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "queue") != 0) {
        qWarning() << "Cannot watch the decoder's input: no queue before its parser";
        return;
    }
    // The probe owns the watch, and release_input_watch_cb deletes it when the probe goes. Until
    // then the watch's reference keeps the queue alive.
    auto *watch = new InputWatch {this, std::move(queue)};
    gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, decoder_input_cb, watch, release_input_watch_cb);
}

void LateFrameGuard::release_input_watch_cb(gpointer data)
{
    delete static_cast<InputWatch *>(data);
}

GstPadProbeReturn LateFrameGuard::decoder_input_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *watch = static_cast<InputWatch *>(data);
    return watch->guard->skipInput(watch->queue.get(), GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP
                                                                                        : GST_PAD_PROBE_OK;
}

// Decides for one frame before the decoder; true means drop it. The queue's level is read only
// when a delta frame arrives outside a running skip.
bool LateFrameGuard::skipInput(GstElement *queue, GstBuffer *buffer)
{
    // A buffer without the delta flag is a key frame, which decodes without earlier ones. It is
    // let through however full the queue is, and it ends a skip.
    if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        m_skipping = false;
        return false;
    }
    const gint64 nowUs = g_get_monotonic_time();
    // A running skip goes on even when the queue has drained: delta frames after a gap refer to
    // frames the decoder never got.
    if (m_skipping && nowUs - m_skipStartUs < longestSkipUs) {
        m_skipped.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Also reached when a skip has run its 5 s. If the queue is still too full, this same frame
    // starts a new skip, which counts as another one.
    m_skipping = false;
    guint64 level = 0;
    g_object_get(queue, "current-level-time", &level, nullptr);
    // Level and latency are both in nanoseconds. With a latency of 200 ms a skip starts once 1700
    // ms of video wait.
    const GstClockTime latency = gst_base_sink_get_latency(GST_BASE_SINK(m_sink));
    if (level < latency + skipBeyondLatencyNs)
        return false;
    // Once a pipeline: the frame-count line has the total.
    if (m_skips.fetch_add(1, std::memory_order_relaxed) == 0)
        qWarning().noquote() << QStringLiteral("The decoder cannot keep up (%1 ms of video wait for it): skipping to "
                                               "the next key frame, so the sound goes on")
                                    .arg(level / GST_MSECOND);
    m_skipping = true;
    m_skipStartUs = nowUs;
    // The frame that starts the skip is dropped too, so it counts.
    m_skipped.fetch_add(1, std::memory_order_relaxed);
    return true;
}

GstPadProbeReturn LateFrameGuard::frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *guard = static_cast<LateFrameGuard *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        guard->onFrame(pad, GST_PAD_PROBE_INFO_BUFFER(info));
    else
        guard->m_lateness.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
    // Frames are passed on even when late; dropping them is left to the sink.
    return GST_PAD_PROBE_OK;
}

void LateFrameGuard::onFrame(GstPad *pad, GstBuffer *buffer)
{
    const GstObjectRef<GstElement> sink(gst_pad_get_parent_element(pad));
    qint64 latenessMs = 0;
    // Where no lateness can be told for a frame, the policy is not fed and its runs stay as they
    // were.
    if (!sink || !m_lateness.of(sink.get(), buffer, gst_base_sink_get_latency(GST_BASE_SINK(sink.get())), &latenessMs))
        return;
    // describe() reads the policy and the switch count under the same lock, so it can be called
    // from another thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    const LatenessPolicy::Mode before = m_policy.mode();
    // The monotonic clock gives microseconds and the policy counts in milliseconds.
    const LatenessPolicy::Mode after = m_policy.feed(latenessMs, g_get_monotonic_time() / 1000);
    if (after == before)
        return;
    ++m_switches;
    const bool dropping = after == LatenessPolicy::Mode::DropLateFrames;
    // The casts matter: g_object_set takes variable arguments and reads each in the property's own
    // type, 64 bits for max-lateness. There -1 means no limit, so no frame is too late to show.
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
    QString text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The switch count tells a sink that has gone back to showing every frame from one that
        // never dropped any.
        if (m_policy.mode() == LatenessPolicy::Mode::DropLateFrames)
            text = QStringLiteral("dropping late frames since the picture fell %1 ms behind")
                       .arg(m_policy.switchLatenessMs());
        else
            text = m_switches ? QStringLiteral("showing every frame again")
                              : QStringLiteral("showing every late frame");
    }
    // These counters are atomic and need no lock. They are read one after the other, so a skip
    // under way can leave them slightly out of step.
    if (const quint64 skips = m_skips.load(std::memory_order_relaxed))
        text += QStringLiteral("; the decoder skipped %1 frames to the next key frame %2 times to keep up")
                    .arg(m_skipped.load(std::memory_order_relaxed))
                    .arg(skips);
    return text;
}

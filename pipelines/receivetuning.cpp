/*
 * Reads two settings from the environment and applies them in two steps: applyToDescription()
 * edits the pipeline text before it is parsed, applyToPipeline() sets properties on the elements
 * afterwards. The receive latency is one number to the administrator but is split here between the
 * jitter buffer and the demultiplexer. An unset latency stays at -1 and leaves both elements
 * alone.
 */
#include "pipelines/receivetuning.h"

#include <QDebug>

#include "core/gstref.h"

const int ReceiveTuning::latencyFloorMs = 50;
const int ReceiveTuning::jitterBufferMaxMs = 200;

namespace {
// Searched for literally, so the run of spaces has to match the description's text exactly;
// otherwise the replacement finds nothing and the conversion stays as it was.
const char *const cpuConversion = "videoconvert         ! glupload";
const char *const gpuConversion = "glupload ! glcolorconvert";

// Follows the convention of gst_iterator_find_custom(): 0 is a match, anything else goes on
// searching. An element without a factory never matches.
gint hasFactory(const GValue *value, const gchar *factoryName)
{
    const Borrowed<GstElement> element = GST_ELEMENT(g_value_get_object(value));
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), factoryName) == 0 ? 0 : 1;
}

} // namespace

GstObjectRef<GstElement> ReceiveTuning::findByFactory(GstElement *pipeline, const char *factoryName)
{
    // Descends into nested bins, so elements created inside another element are found as well. The
    // first match is returned.
    const GstIteratorRef elements(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValueHolder found;
    if (!gst_iterator_find_custom(elements.get(), reinterpret_cast<GCompareFunc>(hasFactory), found.get(),
                                  const_cast<char *>(factoryName)))
        return nullptr;
    // Takes a reference of its own, because the one in `found` ends with this function.
    return GstObjectRef<GstElement>(GST_ELEMENT(g_value_dup_object(found.get())));
}

ReceiveTuning ReceiveTuning::fromEnvironment()
{
    ReceiveTuning tuning;

    const QString gpu = qEnvironmentVariable("TAMSO_GPU_COLOR_CONVERSION");
    if (gpu == QLatin1String("1"))
        tuning.m_gpuColorConversion = true;
    else if (!gpu.isEmpty() && gpu != QLatin1String("0"))
        qWarning().noquote()
            << QStringLiteral("TAMSO_GPU_COLOR_CONVERSION=%1 is neither 1 nor 0: colour conversion stays on the CPU")
                   .arg(gpu);

    const QString latencyText = qEnvironmentVariable("TAMSO_RECEIVE_LATENCY_MS");
    if (!latencyText.isEmpty()) {
        bool isNumber = false;
        int latencyMs = latencyText.toInt(&isNumber);
        if (!isNumber || latencyMs < 0) {
            qWarning().noquote()
                << QStringLiteral(
                       "TAMSO_RECEIVE_LATENCY_MS=%1 is no number of milliseconds: the receive latency stays as it is")
                       .arg(latencyText);
            // Gives up on the latency only; the colour conversion read above is kept.
            return tuning;
        }
        if (latencyMs < latencyFloorMs) {
            qWarning().noquote() << QStringLiteral(
                                        "TAMSO_RECEIVE_LATENCY_MS=%1 is below the floor of %2 ms: using %2 ms")
                                        .arg(latencyMs)
                                        .arg(latencyFloorMs);
            latencyMs = latencyFloorMs;
        }
        tuning.m_jitterBufferLatencyMs = qMin(latencyMs, jitterBufferMaxMs);
        // The jitter buffer is filled first: 300 ms gives it 200 and the demultiplexer 100, while
        // 120 ms gives 120 and 0. An entry of 30 was raised to 50 above and gives 50 and 0.
        tuning.m_demuxLatencyMs = latencyMs - tuning.m_jitterBufferLatencyMs;
    }
    return tuning;
}

QString ReceiveTuning::applyToDescription(const QString &text) const
{
    if (!m_gpuColorConversion)
        return text;
    QString tuned = text;
    tuned.replace(QLatin1String(cpuConversion), QLatin1String(gpuConversion));
    return tuned;
}

bool ReceiveTuning::applyToPipeline(GstElement *pipeline) const
{
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), "glsink"));
    if (!sink) {
        qWarning() << "Cannot tune the video sink: the pipeline has no \"glsink\"";
        return false;
    }
    // A busy desktop makes a frame a few milliseconds late now and then. With QoS the sink
    // would drop it and have the decoder skip the frames after it; shown late, none is lost.
    // A desktop that stays behind gets dropping back from LateFrameGuard.
    g_object_set(sink.get(), "qos", FALSE, "max-lateness", gint64(-1), nullptr);

    // 0 is a real setting here, the result of any latency up to the jitter buffer's maximum; only
    // -1 means unset.
    if (m_demuxLatencyMs >= 0) {
        const GstObjectRef<GstElement> demux(gst_bin_get_by_name(GST_BIN(pipeline), "demux"));
        const GstObjectRef<GstElement> jitterBuffer = findByFactory(pipeline, "rtpjitterbuffer");
        // Both elements are looked up before either is changed, so the latency is never applied by
        // half.
        if (!demux || !jitterBuffer) {
            qWarning() << "Cannot set the receive latency: the pipeline has no demultiplexer or jitter buffer";
            return false;
        }
        // The casts matter: g_object_set() takes variable arguments and reads each one in the
        // property's own type.
        g_object_set(demux.get(), "latency", gint(m_demuxLatencyMs), nullptr);
        g_object_set(jitterBuffer.get(), "latency", guint(m_jitterBufferLatencyMs), nullptr);
        qDebug().noquote() << QStringLiteral("Receive latency: demux %1 ms, jitter buffer %2 ms")
                                  .arg(m_demuxLatencyMs)
                                  .arg(m_jitterBufferLatencyMs);
    }
    return true;
}

#include "pipelines/pipelinehelper.h"

#include <QDebug>

#include <cstdlib>

#include <gst/audio/streamvolume.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "core/elementnames.h"
#include "diagnostics/startuptimeline.h"
#include "pipelines/startupprobes.h"

namespace {
GstObjectRef<GstElement> volumeElement(GstElement *pipeline)
{
    GstObjectRef<GstElement> volume(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::volume));
    if (!volume)
        qCritical() << "Cannot find volume element named \"volume\" in pipeline!";
    return volume;
}

GstPadProbeReturn first_audio_buffer_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    Q_UNUSED(info)
    Q_UNUSED(data)
    qInfo() << "First decoded audio buffer left the volume element";
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn count_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    if (!(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER))
        return GST_PAD_PROBE_OK;
    if (const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        static_cast<std::atomic<quint64> *>(data)->fetch_add(gst_buffer_get_size(buffer), std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

#ifdef __GLIBC__
// glibc's own starting value.
constexpr int largeBlockThreshold = 128 * 1024;

// glibc raises its mmap threshold to the size of every large block it frees, so once the first
// pipeline is torn down the video frames of all later ones are carved out of the heap, which
// fragments and never shrinks: memory grew with every restart. A fixed threshold keeps each
// frame in a mapping of its own, handed back to the system when it is freed.
bool keepLargeBlocksMapped()
{
    if (mallopt(M_MMAP_THRESHOLD, largeBlockThreshold) == 1)
        return true;
    qWarning() << "Could not fix the allocator's mmap threshold; memory may grow with restarts";
    return false;
}
#endif

// Every pipeline brings streaming threads of its own, and glibc gives threads arenas of their
// own; what a torn-down pipeline's threads freed stays in those arenas, and across restarts
// the arenas add up. Handing their free pages back once a pipeline is gone keeps that flat.
void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
} // namespace

PipelineHelper::PipelineHelper()
    : m_captions([this](bool carried, const QString &text) {
        // From a streaming thread; dropped if the variant is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, carried, text]() {
                if (!m_pipeline)
                    return;
                m_captionsCarried = carried;
                emit captionsChanged(carried, text);
            },
            Qt::QueuedConnection);
    })
{
#ifdef __GLIBC__
    static const bool largeBlocksMapped = keepLargeBlocksMapped();
    Q_UNUSED(largeBlocksMapped)
#endif
}

PipelineHelper::~PipelineHelper()
{
    releasePipeline();
}

bool PipelineHelper::build()
{
    if (!m_pipeline) {
        m_pipeline.reset(createPipeline());
        m_captions.install(m_pipeline.get());
        if (m_pipeline) {
            StartupTimeline::mark(StartupTimeline::Mark::PipelineBuilt);
            StartupProbes::install(m_pipeline.get());
        }
    }
    return m_pipeline != nullptr;
}

void PipelineHelper::releasePipeline()
{
    if (!m_pipeline)
        return;
    qDebug() << "Destroying the pipeline";
    aboutToRelease();
    m_pipeline.reset();
    if (m_captionsCarried) {
        m_captionsCarried = false;
        emit captionsChanged(false, QString());
    }
    returnFreedMemory();
}

void PipelineHelper::setMute(bool onOff)
{
    m_muted = onOff;
    applyMute(m_pipeline.get(), onOff);
}

void PipelineHelper::setVolume(float level)
{
    applyVolume(m_pipeline.get(), level);
}

void PipelineHelper::setStartVolume(float level)
{
    if (!m_pipeline)
        return;
    const GstObjectRef<GstElement> volume(gst_bin_get_by_name(GST_BIN(m_pipeline.get()), ElementNames::volume));
    if (!volume)
        return;
    qDebug() << "Start volume" << level;
    gst_stream_volume_set_volume(GST_STREAM_VOLUME(volume.get()), GST_STREAM_VOLUME_FORMAT_LINEAR, double(level));
}

gulong PipelineHelper::addByteCounter(GstElement *element, std::atomic<quint64> *counter)
{
    const GstObjectRef<GstPad> pad(gst_element_get_static_pad(element, "src"));
    if (!pad)
        return 0;
    return gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, count_bytes_cb, counter, nullptr);
}

// Draws stay within 0..32767 whatever RAND_MAX is, so the products fit 32 bits.
ulong PipelineHelper::simulatedCount()
{
    return ulong(std::rand() % 32768) * 1000;
}

void PipelineHelper::applyMute(GstElement *pipeline, bool onOff)
{
    if (!pipeline)
        return;
    const GstObjectRef<GstElement> volume = volumeElement(pipeline);
    if (!volume)
        return;
    qDebug() << "::mute(" << onOff << ") - volume element found.";
    gst_stream_volume_set_mute(GST_STREAM_VOLUME(volume.get()), onOff);
}

void PipelineHelper::applyVolume(GstElement *pipeline, float level)
{
    qDebug() << "::volume(" << level << ")";
    if (!pipeline)
        return;
    const GstObjectRef<GstElement> volume = volumeElement(pipeline);
    if (!volume)
        return;
    qDebug() << "::volume(" << level << ") - volume element found.";
    gst_stream_volume_set_volume(GST_STREAM_VOLUME(volume.get()), GST_STREAM_VOLUME_FORMAT_LINEAR, double(level));
}

void PipelineHelper::reportFirstAudioBuffer(GstElement *pipeline)
{
    if (!pipeline)
        return;
    const GstObjectRef<GstElement> volume(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::volume));
    if (!volume)
        return;
    if (const GstObjectRef<GstPad> pad {gst_element_get_static_pad(volume.get(), "src")})
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, first_audio_buffer_cb, nullptr, nullptr);
}

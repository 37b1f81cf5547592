/*
 * Puts probes on the pads of a new pipeline and records a timeline mark when the awaited buffer
 * passes. install finds the source and the sink by name and the decoder by its class, then hands
 * each probe its mark as the callback data. The callbacks decode the mark, record it and remove
 * their probe. The elements must be in the pipeline when install runs, since a decoder added later
 * is not found.
 */
#include "pipelines/startupprobes.h"

#include "core/elementnames.h"
#include "core/gstref.h"
#include "diagnostics/startuptimeline.h"

namespace {
using Mark = StartupTimeline::Mark;

// The mark travels inside the pointer itself, so there is nothing to allocate or free. One is
// added so that a mark of value 0 is not a null pointer; markOf takes it off again.
gpointer markData(Mark mark)
{
    return GINT_TO_POINTER(int(mark) + 1);
}

Mark markOf(gpointer data)
{
    return Mark(GPOINTER_TO_INT(data) - 1);
}

// Works as a comparison for gst_iterator_find_custom, so 0 means a match and 1 means go on. Both
// words must occur in the class: "Codec/Decoder/Video" matches, "Codec/Decoder/Audio" does not.
gint isVideoDecoder(const GValue *value, gpointer)
{
    const Borrowed<GstElement> element = GST_ELEMENT(g_value_get_object(value));
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(element);
    const Borrowed<const gchar> klass
        = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && g_strrstr(klass, "Decoder") && g_strrstr(klass, "Video") ? 0 : 1;
}

// The parser marks no H.264 access unit as a delta unit, so its NAL units are read: an
// instantaneous decoder refresh (type 5) is where a picture can start.
bool carriesIdr(GstBuffer *buffer)
{
    GstMapInfo map;
    // A buffer that cannot be read counts as no key frame, and the probe waits for the next one.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    bool idr = false;
    // The bound keeps the byte after the start code readable. In 00 00 00 01 65 the three-byte
    // code is found at i = 1, and 0x65 & 0x1f is 5, an IDR; 0x61 gives 1 and the search goes on.
    for (gsize i = 0; i + 3 < map.size && !idr; ++i) {
        if (map.data[i] == 0 && map.data[i + 1] == 0 && map.data[i + 2] == 1)
            idr = (map.data[i + 3] & 0x1f) == 5;
    }
    gst_buffer_unmap(buffer, &map);
    return idr;
}

bool isKeyFrame(GstPad *pad, GstBuffer *buffer)
{
    const GstCapsRef caps(gst_pad_get_current_caps(pad));
    const Borrowed<const GstStructure> structure = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    // Start codes exist in the byte-stream form alone; the other H.264 forms put a length before
    // each NAL unit. Those, other codecs and pads without caps are judged by the delta flag.
    if (structure && gst_structure_has_name(structure, "video/x-h264")
        && g_strcmp0(gst_structure_get_string(structure, "stream-format"), "byte-stream") == 0)
        return carriesIdr(buffer);
    return !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
}

void probe(GstElement *element, const char *padName, GstPadProbeCallback callback, Mark mark)
{
    // An element or pad that does not exist leaves its mark unrecorded without stopping the
    // others.
    const GstObjectRef<GstPad> pad(element ? gst_element_get_static_pad(element, padName) : nullptr);
    if (pad)
        gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          callback, markData(mark), nullptr);
}
} // namespace

void StartupProbes::install(GstElement *pipeline)
{
    // Only the start is timed: later pipelines (a failover, a restart) are not.
    if (!pipeline || StartupTimeline::isMarked(Mark::FirstFrameShown))
        return;
    const GstObjectRef<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSource));
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSink));
    probe(source.get(), "src", first_buffer_cb, Mark::FirstPacket);
    probe(sink.get(), "sink", first_buffer_cb, Mark::FirstFrameAtSink);

    const GstIteratorRef elements(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValueHolder found;
    // The search ends at the first video decoder, and just that one is probed.
    if (gst_iterator_find_custom(elements.get(), reinterpret_cast<GCompareFunc>(isVideoDecoder), found.get(),
                                 nullptr)) {
        const Borrowed<GstElement> decoder = GST_ELEMENT(g_value_get_object(found.get()));
        probe(decoder, "sink", first_key_frame_cb, Mark::FirstKeyFrame);
        probe(decoder, "src", first_buffer_cb, Mark::FirstDecodedFrame);
    }
}

GstPadProbeReturn StartupProbes::first_buffer_cb(GstPad *, GstPadProbeInfo *, gpointer data)
{
    StartupTimeline::mark(markOf(data));
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn StartupProbes::first_key_frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    // The probe stays on the pad until a picture can start here, so the time spent waiting for a
    // key frame shows up in the timeline.
    if (!buffer || !isKeyFrame(pad, buffer))
        return GST_PAD_PROBE_OK;
    StartupTimeline::mark(markOf(data));
    return GST_PAD_PROBE_REMOVE;
}

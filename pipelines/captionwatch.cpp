/*
 * Hooks a pipeline so that the caption bytes attached to decoded frames reach one CaptionDecoder.
 * install() goes through the elements already there and then listens for later ones; those that
 * count as video decoders get a buffer probe on their source pad. The probe runs on the thread
 * that pushes the frame, feeds the frame's caption metas to the decoder under the mutex, and calls
 * the delivery callback when the text changed or captions are first found. The signal handler and
 * the probes hold a bare pointer to the watch.
 */
#include "pipelines/captionwatch.h"

#include <QDebug>

#include <gst/video/video.h>

#include "core/gstref.h"

namespace {
// Goes by the factory's class string, such as "Codec/Decoder/Video": both words may stand anywhere
// in it, so a longer class with "Hardware" at its end matches too. An element without a factory is
// no decoder.
bool isVideoDecoder(GstElement *element)
{
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(element);
    const char *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && strstr(klass, "Decoder") && strstr(klass, "Video");
}

// A CDP (SMPTE 334-2) holds cc_data in its section 0x72 after a 7-byte header.
bool feedCdp(CaptionDecoder *decoder, const uint8_t *data, size_t size)
{
    if (size < 11 || data[0] != 0x96 || data[1] != 0x69)
        return false;
    size_t at = 7;
    // A time code section (0x71) comes first when the flags say so.
    if (data[4] & 0x80)
        at += 5;
    // With a time code section `at` is 12, so 14 bytes are needed here, more than the first size
    // check asked for.
    if (at + 2 > size || data[at] != 0x72)
        return false;
    // The low five bits count triplets: 0xF4 gives 20, hence 60 bytes, cut to what is left when
    // the packet is shorter.
    const size_t count = data[at + 1] & 0x1F;
    return decoder->feedCcData(data + at + 2, qMin(count * 3, size - at - 2));
}
} // namespace

CaptionWatch::CaptionWatch(Delivery deliver)
    : m_deliver(std::move(deliver))
{
}

void CaptionWatch::install(GstElement *pipeline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return;
    GstIteratorRef elements(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValueHolder item;
    while (gst_iterator_next(elements.get(), item.get()) == GST_ITERATOR_OK) {
        watch(GST_ELEMENT(g_value_get_object(item.get())));
        g_value_reset(item.get());
    }
    // Decoder branches a graph adds for the stream it finds, and those of a web stream's bins.
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(element_added_cb), this);
}

void CaptionWatch::element_added_cb(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    static_cast<CaptionWatch *>(data)->watch(element);
}

void CaptionWatch::watch(GstElement *element)
{
    if (!isVideoDecoder(element))
        return;
    const GstObjectRef<GstPad> pad(gst_element_get_static_pad(element, "src"));
    // The probe belongs to the pad and stays when this function's reference is released.
    if (pad)
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, frame_cb, this, nullptr);
}

GstPadProbeReturn CaptionWatch::frame_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *watch = static_cast<CaptionWatch *>(data);
    const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !gst_buffer_get_video_caption_meta(buffer))
        return GST_PAD_PROBE_OK;
    std::lock_guard<std::mutex> lock(watch->m_mutex);
    // Read before feeding, so that the first captions are announced even when they have put no
    // text on screen yet.
    const bool wasCarried = watch->m_decoder.carried();
    const bool changed = feedMeta(&watch->m_decoder, buffer);
    if (!watch->m_decoder.carried())
        return GST_PAD_PROBE_OK;
    if (!wasCarried)
        qInfo() << "The stream carries captions";
    // Called with the mutex held, which keeps deliveries in decoding order; the callback must not
    // wait for another captioned frame.
    if (changed || !wasCarried)
        watch->m_deliver(true, watch->m_decoder.text());
    return GST_PAD_PROBE_OK;
}

bool CaptionWatch::feedMeta(CaptionDecoder *decoder, GstBuffer *buffer)
{
    bool changed = false;
    gpointer state = nullptr;
    while (const Borrowed<GstMeta> meta = gst_buffer_iterate_meta_filtered(buffer, &state,
                                                                           GST_VIDEO_CAPTION_META_API_TYPE)) {
        const auto *caption = reinterpret_cast<const GstVideoCaptionMeta *>(meta);
        const uint8_t *bytes = caption->data;
        const size_t size = caption->size;
        switch (caption->caption_type) {
        case GST_VIDEO_CAPTION_TYPE_CEA708_RAW:
            // The call stands left of the `||` so that it runs even when `changed` is already
            // true.
            changed = decoder->feedCcData(bytes, size) || changed;
            break;
        case GST_VIDEO_CAPTION_TYPE_CEA708_CDP:
            changed = feedCdp(decoder, bytes, size) || changed;
            break;
        case GST_VIDEO_CAPTION_TYPE_CEA608_RAW:
            for (size_t i = 0; i + 2 <= size; i += 2)
                changed = decoder->feedPair(bytes[i], bytes[i + 1]) || changed;
            break;
        case GST_VIDEO_CAPTION_TYPE_CEA608_S334_1A:
            // The first byte of each triplet says the field: 0x80 for the first.
            for (size_t i = 0; i + 3 <= size; i += 3) {
                if (bytes[i] & 0x80)
                    changed = decoder->feedPair(bytes[i + 1], bytes[i + 2]) || changed;
            }
            break;
        default:
            break;
        }
    }
    return changed;
}

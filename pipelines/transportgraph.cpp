#include "pipelines/transportgraph.h"

#include <QDebug>

#include "core/elementnames.h"
#include "core/gstref.h"
#include "pipelines/decoderchoice.h"
#include "pipelines/receivetuning.h"
#include "pipelines/viewererror.h"

// The front and the deinterlacer, added to the parsed description:
//
//   udpsrc "udpvideo" -> output-selector "form" -> RTP caps -> rtpjitterbuffer -> rtpmp2tdepay -> funnel -> tsdemux "demux"
//                                               -> TS caps  -----------------------------------> funnel
//   avdec_h264 -> deinterlace -> videoconvert (or glupload)
//
// and for another codec, demux. -> queue -> parser -> decoder -> deinterlace (or audioconvert),
// in place of the description's H.264 (or AAC) decoder, which then gets nothing.
const char *const TransportGraph::formSelectorName = "form";
const char *const TransportGraph::notTransportText = "packets arrive but are not RTP or a transport stream";

namespace {
const char *const noVideoKey = "tamso-carries-no-video";
const char *const graphKey = "tamso-transport-graph";
// The whole receive latency waits in the queues after the demultiplexer, for the sinks'
// clock; with room for only a second, a picture a little late fills its queue, the
// demultiplexer waits and the sound runs dry.
const guint64 queueNs = 3 * GST_SECOND;

void makeRoomy(GstElement *queue)
{
    g_object_set(queue, "max-size-time", queueNs, "max-size-buffers", 0u, "max-size-bytes", 0u, nullptr);
}

void makeQueueRoomy(const GValue *value, gpointer)
{
    const Borrowed<GstElement> element = GST_ELEMENT(g_value_get_object(value));
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "queue") == 0)
        makeRoomy(element);
}
const char *const bareTransportCaps = "video/mpegts, systemstream=(boolean)true, packetsize=(int)188";

GstObjectRef<GstPad> staticPad(GstElement *element, const char *name)
{
    return GstObjectRef<GstPad>(element ? gst_element_get_static_pad(element, name) : nullptr);
}

GstObjectRef<GstPad> peerOf(GstElement *element, const char *padName)
{
    const GstObjectRef<GstPad> pad = staticPad(element, padName);
    return GstObjectRef<GstPad>(pad ? gst_pad_get_peer(pad.get()) : nullptr);
}

Borrowed<GstElement> make(GstElement *pipeline, const char *factory, const char *name = nullptr)
{
    const Borrowed<GstElement> element = gst_element_factory_make(factory, name);
    if (!element) {
        qWarning() << "Cannot make the element" << factory << ": is its plug-in installed?";
        return nullptr;
    }
    gst_bin_add(GST_BIN(pipeline), element);
    return element;
}

bool linkPads(GstPad *from, GstPad *to)
{
    return from && to && gst_pad_link(from, to) == GST_PAD_LINK_OK;
}

bool linkElements(GstElement *from, GstElement *to)
{
    return from && to && gst_element_link(from, to);
}
} // namespace

bool TransportGraph::carriesNoVideo(GstElement *pipeline)
{
    return pipeline && g_object_get_data(G_OBJECT(pipeline), noVideoKey);
}

bool TransportGraph::waitingForKeyFrame(GstElement *pipeline)
{
    const auto *graph = pipeline ? static_cast<const TransportGraph *>(g_object_get_data(G_OBJECT(pipeline), graphKey))
                                 : nullptr;
    return graph && graph->m_videoFrames.load(std::memory_order_relaxed) != 0
        && graph->m_keyFrames.load(std::memory_order_relaxed) == 0;
}

bool TransportGraph::install(GstElement *pipeline, LateFrameGuard *lateFrames)
{
    m_lateFrames = lateFrames;
    if (!installFront(pipeline) || !installDeinterlacer(pipeline))
        return false;
    const GstIteratorRef elements(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    gst_iterator_foreach(elements.get(), makeQueueRoomy, nullptr);
    // The graph outlives the pipeline's running; the watchdog asks it through the pipeline.
    g_object_set_data(G_OBJECT(pipeline), graphKey, this);
    const GstObjectRef<GstElement> demux(gst_bin_get_by_name(GST_BIN(pipeline), "demux"));
    // After the description's own delayed links, so a pad they took is linked already.
    g_signal_connect(demux.get(), "pad-added", G_CALLBACK(pad_added_cb), this);
    g_signal_connect(demux.get(), "no-more-pads", G_CALLBACK(no_more_pads_cb), this);
    return true;
}

bool TransportGraph::installFront(GstElement *pipeline)
{
    const GstObjectRef<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSource));
    const GstObjectRef<GstElement> demux(gst_bin_get_by_name(GST_BIN(pipeline), "demux"));
    const GstObjectRef<GstElement> jitterBuffer = ReceiveTuning::findByFactory(pipeline, "rtpjitterbuffer");
    const GstObjectRef<GstElement> depayloader = ReceiveTuning::findByFactory(pipeline, "rtpmp2tdepay");
    if (!source || !demux || !jitterBuffer || !depayloader) {
        qWarning() << "Cannot build the receive front: the description has no udpvideo, jitter buffer, "
                      "depayloader or demux";
        return false;
    }
    GstCaps *rtpCaps = nullptr;
    g_object_get(source.get(), "caps", &rtpCaps, nullptr);
    const GstCapsRef rtp(rtpCaps);
    gst_element_unlink(source.get(), jitterBuffer.get());
    gst_element_unlink(depayloader.get(), demux.get());
    // The source's caps move behind the selector: udpsrc sends no caps, each branch sets its own.
    g_object_set(source.get(), "caps", nullptr, nullptr);

    const Borrowed<GstElement> selector = make(pipeline, "output-selector", formSelectorName);
    const Borrowed<GstElement> rtpFilter = make(pipeline, "capsfilter");
    const Borrowed<GstElement> bareFilter = make(pipeline, "capsfilter");
    const Borrowed<GstElement> funnel = make(pipeline, "funnel");
    if (!selector || !rtpFilter || !bareFilter || !funnel)
        return false;
    g_object_set(selector, "pad-negotiation-mode", 0 /* none */, nullptr);
    g_object_set(rtpFilter, "caps", rtp.get(), nullptr);
    const GstCapsRef bare(gst_caps_from_string(bareTransportCaps));
    g_object_set(bareFilter, "caps", bare.get(), nullptr);
    if (!linkElements(source.get(), selector) || !linkElements(selector, rtpFilter)
        || !linkElements(rtpFilter, jitterBuffer.get()) || !linkElements(depayloader.get(), funnel)
        || !linkElements(selector, bareFilter) || !linkElements(bareFilter, funnel)
        || !linkElements(funnel, demux.get())) {
        qWarning() << "Cannot link the receive front";
        return false;
    }
    // Until the form is known datagrams go the RTP way, as they always did: the jitter buffer
    // reports what it cannot read.
    const GstObjectRef<GstPad> rtpBranch(gst_element_get_static_pad(selector, "src_0"));
    g_object_set(selector, "active-pad", rtpBranch.get(), nullptr);
    const GstObjectRef<GstPad> selectorSink = staticPad(selector, "sink");
    gst_pad_add_probe(selectorSink.get(), GST_PAD_PROBE_TYPE_BUFFER, detect_form_cb, this, nullptr);
    const GstObjectRef<GstPad> demuxSink = staticPad(demux.get(), "sink");
    gst_pad_add_probe(demuxSink.get(), GST_PAD_PROBE_TYPE_BUFFER, mend_cb, this, nullptr);
    return true;
}

bool TransportGraph::installDeinterlacer(GstElement *pipeline)
{
    const GstObjectRef<GstElement> decoder = ReceiveTuning::findByFactory(pipeline, "avdec_h264");
    const GstObjectRef<GstPad> next = peerOf(decoder.get(), "src");
    if (!next) {
        qWarning() << "Cannot add the deinterlacer: the description has no linked H.264 decoder";
        return false;
    }
    const GstObjectRef<GstPad> decoded = staticPad(decoder.get(), "src");
    gst_pad_unlink(decoded.get(), next.get());
    // Automatic: only frames the stream marks interlaced are touched. Not greedyh: wrong in 1.22.
    const Borrowed<GstElement> deinterlacer = make(pipeline, "deinterlace", "deinterlace");
    if (!deinterlacer)
        return false;
    gst_util_set_object_arg(G_OBJECT(deinterlacer), "mode", "auto");
    gst_util_set_object_arg(G_OBJECT(deinterlacer), "method", "linear");
    watchDecoder(decoder.get());
    const GstObjectRef<GstPad> in = staticPad(deinterlacer, "sink");
    const GstObjectRef<GstPad> out = staticPad(deinterlacer, "src");
    if (!linkPads(decoded.get(), in.get()) || !linkPads(out.get(), next.get())) {
        qWarning() << "Cannot link the deinterlacer";
        return false;
    }
    return true;
}

GstPadProbeReturn TransportGraph::detect_form_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *graph = static_cast<TransportGraph *>(data);
    const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_DROP;
    const StreamFormDetector::Form form = graph->m_detector.feed(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    if (form == StreamFormDetector::Form::Undecided)
        return GST_PAD_PROBE_OK;
    const GstObjectRef<GstElement> selector(gst_pad_get_parent_element(pad));
    graph->onFormDecided(selector.get(), form);
    return form == StreamFormDetector::Form::Neither ? GST_PAD_PROBE_OK : GST_PAD_PROBE_REMOVE;
}

void TransportGraph::watchDecoder(GstElement *decoder)
{
    // Frames decoded before the stream's first key frame or recovery point are mostly grey: not
    // shown. After the first picture, frames with a hole from lost packets are, concealed.
    g_object_set(decoder, "discard-corrupted-frames", TRUE, nullptr);
    const GstObjectRef<GstPad> output = staticPad(decoder, "src");
    gst_pad_add_probe(output.get(), GST_PAD_PROBE_TYPE_BUFFER, first_picture_cb, nullptr, nullptr);
    // Video reaching the parser, key frames leaving it: a parser passes nothing before the
    // parameter sets that come with the first key frame.
    const GstObjectRef<GstPad> input = staticPad(decoder, "sink");
    gst_pad_add_probe(input.get(), GST_PAD_PROBE_TYPE_BUFFER, count_key_frames_cb, this, nullptr);
    const GstObjectRef<GstPad> parsed(gst_pad_get_peer(input.get()));
    const GstObjectRef<GstElement> parser(parsed ? gst_pad_get_parent_element(parsed.get()) : nullptr);
    const GstObjectRef<GstPad> arriving = staticPad(parser.get(), "sink");
    if (arriving)
        gst_pad_add_probe(arriving.get(), GST_PAD_PROBE_TYPE_BUFFER, count_video_cb, this, nullptr);
    if (m_lateFrames)
        m_lateFrames->watchDecoder(decoder);
}

GstPadProbeReturn TransportGraph::first_picture_cb(GstPad *pad, GstPadProbeInfo *, gpointer)
{
    const GstObjectRef<GstElement> decoder(gst_pad_get_parent_element(pad));
    if (decoder)
        g_object_set(decoder.get(), "discard-corrupted-frames", FALSE, nullptr);
    return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn TransportGraph::count_video_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    // Coded video of every kind here starts its packets with a start code; without one it is
    // nothing a decoder can use, and no key frame is ever coming.
    guint8 head[4] = {0xff, 0xff, 0xff, 0xff};
    gst_buffer_extract(GST_PAD_PROBE_INFO_BUFFER(info), 0, head, sizeof head);
    const bool startCode = head[0] == 0 && head[1] == 0 && (head[2] == 1 || (head[2] == 0 && head[3] == 1));
    if (startCode)
        static_cast<TransportGraph *>(data)->m_videoFrames.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn TransportGraph::count_key_frames_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *graph = static_cast<TransportGraph *>(data);
    // The parser marks all but the frames a decoder can start from.
    if (!GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT))
        graph->m_keyFrames.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn TransportGraph::mend_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *graph = static_cast<TransportGraph *>(data);
    Borrowed<GstBuffer> buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    // A gap is no reason for the demultiplexer to start over: the mender closes it.
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_PAD_PROBE_OK;
    graph->m_gaps.fetch_add(quint64(graph->m_mender.mend(map.data, map.size)), std::memory_order_relaxed);
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void TransportGraph::onFormDecided(GstElement *selector, StreamFormDetector::Form form)
{
    if (form == StreamFormDetector::Form::Neither) {
        // Once: after the error the pipeline goes, the probe still sees what is queued.
        if (m_detector.rejected() == StreamFormDetector::neitherLimit) {
            qWarning().noquote() << QStringLiteral("The source's %1 datagrams: %2")
                                        .arg(m_detector.rejected())
                                        .arg(QLatin1String(notTransportText));
            ViewerError::post(selector, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE, QLatin1String(notTransportText));
        }
        return;
    }
    qInfo().noquote() << "The source sends" << StreamFormDetector::describe(form);
    // Request pads in the order they were linked: RTP first, then the bare stream.
    const GstObjectRef<GstPad> branch(
        gst_element_get_static_pad(selector, form == StreamFormDetector::Form::Rtp ? "src_0" : "src_1"));
    g_object_set(selector, "active-pad", branch.get(), nullptr);
}

void TransportGraph::pad_added_cb(GstElement *demux, GstPad *pad, gpointer data)
{
    static_cast<TransportGraph *>(data)->linkStream(demux, pad);
}

void TransportGraph::linkStream(GstElement *demux, GstPad *pad)
{
    GstCapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const Borrowed<const GstStructure> structure = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const QString mediaType = QString::fromUtf8(structure ? gst_structure_get_name(structure) : "unknown");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (gst_pad_is_linked(pad)) {
        // The description's own H.264 or AAC branch took it.
        const bool linkedVideo = mediaType.startsWith(QLatin1String("video/"));
        (linkedVideo ? m_videoLinked : m_audioLinked) = true;
        m_videoSeen = m_videoSeen || linkedVideo;
        qInfo().noquote() << "The stream carries" << mediaType;
        return;
    }
    gint mpegVersion = 0;
    if (structure)
        gst_structure_get_int(structure, "mpegversion", &mpegVersion);
    const DecoderChoice choice = DecoderChoice::forStream(mediaType, mpegVersion);
    const bool video = choice.kind() == DecoderChoice::Kind::Video;
    if (!choice.isKnown()) {
        qWarning().noquote() << QStringLiteral("The stream's format %1 is not supported").arg(mediaType);
        m_unsupported << mediaType;
        m_videoSeen = m_videoSeen || mediaType.startsWith(QLatin1String("video/"));
        return;
    }
    m_videoSeen = m_videoSeen || video;
    if (video ? m_videoLinked : m_audioLinked) {
        qInfo().noquote() << "A second" << mediaType << "stream is left out";
        return;
    }
    const GstObjectRef<GstElement> pipeline(GST_ELEMENT(gst_element_get_parent(demux)));
    // The description's decoder of that kind never got a pad: its place goes to the new branch.
    const GstObjectRef<GstElement> next = video
        ? GstObjectRef<GstElement>(gst_bin_get_by_name(GST_BIN(pipeline.get()), "deinterlace"))
        : ReceiveTuning::findByFactory(pipeline.get(), "audioconvert");
    const GstObjectRef<GstPad> entry = staticPad(next.get(), "sink");
    if (!entry || !linkBranch(pipeline.get(), pad, choice, entry.get())) {
        qWarning().noquote() << "Cannot build the decoder for" << mediaType;
        m_unsupported << mediaType;
        return;
    }
    (video ? m_videoLinked : m_audioLinked) = true;
    qInfo().noquote() << "The stream carries" << mediaType << "; decoding it with" << choice.decoder();
}

bool TransportGraph::linkBranch(GstElement *pipeline, GstPad *pad, const DecoderChoice &choice, GstPad *entry)
{
    const bool video = choice.kind() == DecoderChoice::Kind::Video;
    const Borrowed<GstElement> queue = make(pipeline, "queue");
    const Borrowed<GstElement> parse = make(pipeline, choice.parser());
    const Borrowed<GstElement> decode = make(pipeline, choice.decoder());
    if (!queue || !parse || !decode)
        return false;
    makeRoomy(queue);
    if (const GstObjectRef<GstPad> previous {gst_pad_get_peer(entry)})
        gst_pad_unlink(previous.get(), entry);
    const GstObjectRef<GstPad> queueSink = staticPad(queue, "sink");
    const GstObjectRef<GstPad> decoded = staticPad(decode, "src");
    if (!linkElements(queue, parse) || !linkElements(parse, decode) || !linkPads(decoded.get(), entry))
        return false;
    if (video)
        watchDecoder(decode);
    gst_element_sync_state_with_parent(decode);
    gst_element_sync_state_with_parent(parse);
    gst_element_sync_state_with_parent(queue);
    return linkPads(pad, queueSink.get());
}

void TransportGraph::no_more_pads_cb(GstElement *demux, gpointer data)
{
    auto *graph = static_cast<TransportGraph *>(data);
    std::lock_guard<std::mutex> lock(graph->m_mutex);
    // Video it cannot show is a failure of its own, not a stream of sound alone.
    if (!graph->m_videoSeen && graph->m_audioLinked) {
        qInfo() << "The stream carries sound and no video";
        const GstObjectRef<GstElement> pipeline(GST_ELEMENT(gst_element_get_parent(demux)));
        g_object_set_data(G_OBJECT(pipeline.get()), noVideoKey, GINT_TO_POINTER(1));
    }
    if (graph->m_videoLinked || graph->m_audioLinked || graph->m_unsupported.isEmpty())
        return;
    ViewerError::post(
        demux, GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND,
        QStringLiteral("the stream's format %1 is not supported").arg(graph->m_unsupported.join(QLatin1String(", "))));
}

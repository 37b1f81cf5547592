// The receiving graph, built element by element (P is the client's base port):
//
//   udpsrc "udpvideo" P   -> netsim -> recv_rtp_sink_0  -+
//   udpsrc P+1                      -> recv_rtcp_sink_0 -+  rtpbin: jitter buffers, the storage, and on
//   udpsrc "udpaudio" P+2 -> netsim -> recv_rtp_sink_1  -+  session 0 an rtpulpfecdec that repairs from it
//   udpsrc P+3                      -> recv_rtcp_sink_1 -+
//       |
//       |  recv_rtp_src_<session>_<ssrc>_<pt>, linked by pad_added_cb (a newer SSRC takes over)
//       v
//   video: rtpvp8depay -> queue -> vp8dec -> queue -> videoconvert -> videoscale
//            -> capsfilter 1920x1080 -> glupload -> qmlglsink "glsink"
//   audio: rtpopusdepay -> queue -> opusdec -> audioconvert -> audioresample
//            -> volume "volume" -> the platform's audio sink

#include "pipelines/rtpfecclient.h"

#include <QByteArray>
#include <QDebug>

#include "core/gstref.h"
#include "network/multicastendpoint.h"
#include "network/multicastsocket.h"
#include "pipelines/debugcategory.h"
#include "pipelines/pipelinehelper.h"
#include "platform/platform.h"

// What this file logs through GStreamer goes to the program's own category.
#define GST_CAT_DEFAULT tamsoDebugCategory()

namespace {

// How long rtpbin keeps received packets for the FEC decoder to repair from.
constexpr guint64 kStorageTimeNs = 2500000000ULL;
// The jitter buffers wait out 200 ms of network jitter with as much again to spare: at
// 200 ms a packet delayed by nearly the whole span comes too late and counts as lost.
constexpr guint kJitterLatencyMs = 400;
// How far back a packet may be and still be taken as reordered. The sessions and jitter
// buffers turn this into a count of packets from their estimate of the packet rate, which
// reordered packets drag down to a few a second for a stream of hundreds: at the default
// 2 s a packet overtaken by a few dozen counts as lost. As long as the forward window.
constexpr guint kMaxMisorderMs = 60000;
constexpr int kVideoWidth = 1920;
constexpr int kVideoHeight = 1080;

#define FEC_ERROR(function, ...)                                                                                       \
    gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, "rtpfecclient.cpp", function, __LINE__, nullptr, __VA_ARGS__)

// One element (or, for a longer description, one bin with its open pads ghosted),
// added to the pipeline. Null on failure, with nothing left behind.
Borrowed<GstElement> make_element(GstElement *pipeline, const char *description, const char *function)
{
    GErrorRef error;
    // Our own reference across the add, so a refusal can be cleaned up.
    const GstObjectRef<GstElement> element(sinkFloating(gst_parse_bin_from_description_full(
        description, TRUE, nullptr, GST_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, outRef(error))));
    // A partly built bin (missing element inside) counts as a failure as well.
    if (!element || error) {
        FEC_ERROR(function, "Could not create element %s (%s)", description, error ? error->message : "unknown error");
        return nullptr;
    }
    const Borrowed<GstElement> added = element.get();
    if (!gst_bin_add(GST_BIN(pipeline), added)) {
        FEC_ERROR(function, "Could not add element %s", description);
        return nullptr;
    }
    // The pipeline holds it from here on; our own reference goes at the return.
    return added;
}

GstCapsRef rtp_caps(int clockRate)
{
    return GstCapsRef(gst_caps_new_simple("application/x-rtp", "clock-rate", G_TYPE_INT, clockRate, nullptr));
}

// The group and port one UDP source receives on. For one sender ("S@G") udpsrc cannot
// join, so it gets a socket made here, joined on the chosen interface like the video source.
bool receive_on(GstElement *udpsrc, const RtpFecClient *client, int port, const char *function)
{
    const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(client->address, port);
    if (!endpoint.isSourceSpecific()) {
        g_object_set(udpsrc, "address", client->address.toUtf8().constData(), "port", port, nullptr);
        return true;
    }
    QString error;
    if (!MulticastSocket::attach(udpsrc, endpoint, qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE"), &error)) {
        FEC_ERROR(function, "Could not receive %s (%s)", endpoint.text().toUtf8().constData(),
                  error.toUtf8().constData());
        qWarning() << "Cannot receive" << endpoint.text() << ":" << error;
        return false;
    }
    g_object_set(udpsrc, "port", port, nullptr);
    return true;
}

} // namespace

GstElement *build_pipeline(RtpFecClient *client)
{
    GstPipelineRef pipeline(sinkFloating(gst_pipeline_new(nullptr)));
    client->videoDepay = nullptr;
    client->audioDepay = nullptr;
    client->audioRtpBytes.store(0, std::memory_order_relaxed);
    client->audioRtcpBytes.store(0, std::memory_order_relaxed);
    client->videoRtpBytes.store(0, std::memory_order_relaxed);
    client->videoRtcpBytes.store(0, std::memory_order_relaxed);

    const Borrowed<GstElement> rtpbin = make_element(pipeline.get(), "rtpbin", "build_pipeline");
    if (!rtpbin)
        return nullptr;
    g_signal_connect(rtpbin, "new-storage", G_CALLBACK(new_storage_cb), nullptr);

    client->videoDepay = plug_video(pipeline.get(), rtpbin, client);
    if (!client->videoDepay)
        return nullptr;
    client->audioDepay = plug_audio(pipeline.get(), rtpbin, client);
    if (!client->audioDepay) {
        client->videoDepay = nullptr;
        return nullptr;
    }

    g_signal_connect(rtpbin, "request-pt-map", G_CALLBACK(request_pt_map_cb), client);
    g_signal_connect(rtpbin, "request-fec-decoder", G_CALLBACK(request_fec_decoder_cb), client);
    g_signal_connect(rtpbin, "pad-added", G_CALLBACK(pad_added_cb), client);
    g_object_set(rtpbin, "do-lost", TRUE, "latency", kJitterLatencyMs, "max-misorder-time", kMaxMisorderMs, nullptr);
    return pipeline.release();
}

GstElement *plug_video(GstElement *pipeline, GstElement *rtpbin, RtpFecClient *client)
{
    static const char *const descriptions[] = {
        "udpsrc name=udpvideo auto-multicast=true",
        "udpsrc auto-multicast=true",
        "netsim",
        "rtpvp8depay",
        "queue",
        "vp8dec",
        "videoconvert",
        "videoscale",
        "capsfilter",
        "queue",
        "glupload",
        "qmlglsink name=\"glsink\" sync=true",
    };
    Borrowed<GstElement> e[G_N_ELEMENTS(descriptions)];
    for (size_t i = 0; i < G_N_ELEMENTS(descriptions); ++i) {
        e[i] = make_element(pipeline, descriptions[i], "plug_video");
        if (!e[i])
            return nullptr;
    }
    Borrowed<GstElement> rtpSource = e[0], rtcpSource = e[1], netsim = e[2], depay = e[3];
    Borrowed<GstElement> firstQueue = e[4], decoder = e[5], convert = e[6], scale = e[7];
    Borrowed<GstElement> capsfilter = e[8], secondQueue = e[9], upload = e[10], sink = e[11];

    if (!gst_element_link_many(depay, firstQueue, decoder, secondQueue, convert, scale, capsfilter, upload, sink,
                               nullptr)) {
        FEC_ERROR("plug_video", "Failed to link video elements");
        return nullptr;
    }
    if (!gst_element_link(rtpSource, netsim)) {
        FEC_ERROR("plug_video", "Failed to link rtp video source");
        return nullptr;
    }
    if (!gst_element_link_pads(netsim, "src", rtpbin, "recv_rtp_sink_0")) {
        FEC_ERROR("plug_video", "Failed to link rtpbin RTP video pad");
        return nullptr;
    }
    if (!gst_element_link_pads(rtcpSource, "src", rtpbin, "recv_rtcp_sink_0")) {
        FEC_ERROR("plug_video", "Failed to link rtpbin RTCP video pad");
        return nullptr;
    }

    const GstCapsRef caps = rtp_caps(90000);
    gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_INFO, "rtpfecclient.cpp", "plug_video", __LINE__, nullptr,
                  "Setting udpsrc timeout on port %d to %lf sec", client->port, double(client->timeoutNs) / 1e9);
    g_object_set(rtpSource, "caps", caps.get(), "timeout", guint64(client->timeoutNs), "reuse", TRUE, nullptr);
    if (!receive_on(rtpSource, client, client->port, "plug_video")
        || !receive_on(rtcpSource, client, client->port + 1, "plug_video"))
        return nullptr;
    if (qEnvironmentVariableIsSet("TAMSO_MULTICAST_INTERFACE")) {
        const QByteArray iface = qgetenv("TAMSO_MULTICAST_INTERFACE");
        g_object_set(rtpSource, "multicast-iface", iface.constData(), nullptr);
        qInfo() << "Setting multicast-iface to " << iface;
    }
    g_object_set(netsim, "drop-probability", gfloat(client->videoDropProbability), nullptr);

    const GstCapsRef size(gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, kVideoWidth, "height", G_TYPE_INT,
                                              kVideoHeight, nullptr));
    g_object_set(capsfilter, "caps", size.get(), nullptr);

    PipelineHelper::addByteCounter(rtpSource, &client->videoRtpBytes);
    PipelineHelper::addByteCounter(rtcpSource, &client->videoRtcpBytes);
    return depay;
}

GstElement *plug_audio(GstElement *pipeline, GstElement *rtpbin, RtpFecClient *client)
{
    const QByteArray output = "volume name=volume ! " + Platform::audioSinkName().toUtf8();
    const char *const descriptions[] = {
        "udpsrc name=udpaudio auto-multicast=true",
        "udpsrc auto-multicast=true",
        "netsim",
        "rtpopusdepay",
        "queue",
        "opusdec",
        "audioconvert",
        "audioresample",
        output.constData(),
    };
    Borrowed<GstElement> e[G_N_ELEMENTS(descriptions)];
    for (size_t i = 0; i < G_N_ELEMENTS(descriptions); ++i) {
        e[i] = make_element(pipeline, descriptions[i], "plug_audio");
        if (!e[i])
            return nullptr;
    }
    Borrowed<GstElement> rtpSource = e[0], rtcpSource = e[1], netsim = e[2], depay = e[3];
    Borrowed<GstElement> queue = e[4], opusdec = e[5], convert = e[6], resample = e[7], out = e[8];

    if (!gst_element_link_many(depay, queue, opusdec, convert, resample, out, nullptr)) {
        FEC_ERROR("plug_audio", "Failed to link audio elements");
        return nullptr;
    }
    if (!gst_element_link(rtpSource, netsim)) {
        FEC_ERROR("plug_audio", "Failed to link rtp audio source");
        return nullptr;
    }
    if (!gst_element_link_pads(netsim, "src", rtpbin, "recv_rtp_sink_1")) {
        FEC_ERROR("plug_audio", "Failed to link rtpbin RTP audio pad");
        return nullptr;
    }
    if (!gst_element_link_pads(rtcpSource, "src", rtpbin, "recv_rtcp_sink_1")) {
        FEC_ERROR("plug_audio", "Failed to link rtpbin RTCP audio pad");
        return nullptr;
    }

    const GstCapsRef caps = rtp_caps(48000);
    g_object_set(rtpSource, "caps", caps.get(), nullptr);
    if (!receive_on(rtpSource, client, client->port + 2, "plug_audio")
        || !receive_on(rtcpSource, client, client->port + 3, "plug_audio"))
        return nullptr;
    g_object_set(netsim, "drop-probability", gfloat(client->audioDropProbability), nullptr);
    // Opus repairs its own losses: in-band FEC first, concealment for the rest.
    g_object_set(opusdec, "plc", TRUE, "use-inband-fec", TRUE, nullptr);

    PipelineHelper::addByteCounter(rtpSource, &client->audioRtpBytes);
    PipelineHelper::addByteCounter(rtcpSource, &client->audioRtcpBytes);
    return depay;
}

void new_storage_cb(GstElement *rtpbin, GstElement *storage, guint session, gpointer userData)
{
    Q_UNUSED(rtpbin)
    Q_UNUSED(session)
    Q_UNUSED(userData)
    g_object_set(storage, "size-time", kStorageTimeNs, nullptr);
}

GstCaps *request_pt_map_cb(GstElement *rtpbin, guint session, guint pt, gpointer userData)
{
    Q_UNUSED(rtpbin)
    Q_UNUSED(session)
    Q_UNUSED(userData)
    switch (pt) {
    case kVp8PayloadType:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT,
                                   90000, "encoding-name", G_TYPE_STRING, "VP8", nullptr);
    case kOpusPayloadType:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "clock-rate", G_TYPE_INT,
                                   48000, "encoding-name", G_TYPE_STRING, "OPUS", nullptr);
    case kUlpFecPayloadType:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate", G_TYPE_INT,
                                   90000, "is-fec", G_TYPE_BOOLEAN, TRUE, nullptr);
    default:
        return nullptr;
    }
}

GstElement *request_fec_decoder_cb(GstElement *rtpbin, guint session, gpointer userData)
{
    Q_UNUSED(userData)
    // Audio relies on Opus in-band FEC; only the video session carries ULP FEC.
    if (session != kFecVideoSession)
        return nullptr;
    GstElement *decoder = gst_element_factory_make("rtpulpfecdec", nullptr);
    if (!decoder) {
        FEC_ERROR("request_fec_decoder_cb", "Could not create element %s", "rtpulpfecdec");
        return nullptr;
    }
    GObject *storage = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-storage", session, &storage);
    const GObjectRef<GObject> heldStorage(storage);
    g_object_set(decoder, "storage", storage, "pt", kUlpFecPayloadType, nullptr);
    return decoder;
}

// A stream that is no longer shown: its data goes nowhere, but quietly. A pad left
// unlinked would answer "not-linked", and that stops the UDP source for good.
GstPadProbeReturn discard_cb(GstPad *pad, GstPadProbeInfo *info, gpointer userData)
{
    Q_UNUSED(pad)
    Q_UNUSED(info)
    Q_UNUSED(userData)
    return GST_PAD_PROBE_DROP;
}

void discard(GstPad *pad)
{
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM), discard_cb, nullptr, nullptr);
}

// A new SSRC (the sender restarted, a second one started, a stray burst came first)
// takes the depayloader over from the stream that had it.
void pad_added_cb(GstElement *rtpbin, GstPad *pad, gpointer userData)
{
    // Request pads show up here too; only output has to go somewhere.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *client = static_cast<RtpFecClient *>(userData);
    const GstCapsRef caps(gst_pad_get_current_caps(pad));
    const Borrowed<const GstStructure> structure = caps && gst_caps_get_size(caps.get()) > 0
        ? gst_caps_get_structure(caps.get(), 0)
        : nullptr;
    const gchar *media = structure ? gst_structure_get_string(structure, "media") : nullptr;
    qDebug() << "pad_added_cb() - media type: " << (media ? media : "NO MEDIA TYPE") << "pad" << GST_PAD_NAME(pad);

    Borrowed<GstElement> target = nullptr;
    if (g_strcmp0(media, "video") == 0)
        target = client->videoDepay;
    else if (g_strcmp0(media, "audio") == 0)
        target = client->audioDepay;
    const GstObjectRef<GstPad> sink(target ? gst_element_get_static_pad(target, "sink") : nullptr);
    if (!sink) {
        discard(pad);
    } else {
        const std::lock_guard<std::mutex> lock(client->takeOver);
        if (const GstObjectRef<GstPad> previous {gst_pad_get_peer(sink.get())}) {
            qDebug() << "pad_added_cb() -" << GST_PAD_NAME(pad) << "takes the" << media << "depayloader over from"
                     << GST_PAD_NAME(previous.get());
            discard(previous.get());
            gst_pad_unlink(previous.get(), sink.get());
        }
        const GstPadLinkReturn linked = gst_pad_link(pad, sink.get());
        if (GST_PAD_LINK_FAILED(linked)) {
            discard(pad);
            qCritical() << "pad_added_cb() - could not link" << GST_PAD_NAME(pad) << "to the" << media
                        << "depayloader:" << gst_pad_link_get_name(linked);
            // Nothing of this source reaches the screen any more: let the bus say so.
            GST_ELEMENT_ERROR(rtpbin, STREAM, FAILED, ("Could not link a new %s stream", media),
                              ("gst_pad_link: %s", gst_pad_link_get_name(linked)));
        }
    }
}

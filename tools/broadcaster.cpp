// tamso-broadcaster: sends a live test broadcast to a multicast group, shaped
// like the streams a real encoder sends to Tamso.
//
//   passthrough: H.264 + AAC in MPEG-TS in RTP (pt 33) on one port.
//   fec:         VP8 (pt 96) protected by ULP FEC (pt 100) and Opus (pt 97)
//                through rtpbin; video RTP/RTCP on P/P+1, audio on P+2/P+3.
//
// --stamp marks every picture for the bench: a strip of 40 blocks (red, 16 bits frame
// number, 16 bits wall-clock ms, 6 check bits, blue) across the picture at a third of its
// height, a rectangle that is white on the first frame of each second and black otherwise,
// and a 1 kHz burst in otherwise silent sound starting at that frame's time. Once a second
// it prints "stamp-rate <unix ms> <frames encoded so far>".
//
// Every element is made and configured one by one rather than from a textual
// pipeline description, so no option value can change the shape of the graph:
//
//   passthrough:
//     videotestsrc -> caps (I420) -> queue -> x264enc -> caps (byte-stream, au) -> h264parse -> queue -+
//     audiotestsrc -> audioconvert -> audioresample -> caps (48 kHz) -> AAC encoder -> aacparse -> queue -+
//       -> mpegtsmux -> rtpmp2tpay -> udpsink P
//
//   fec:
//     videotestsrc -> caps (I420) -> queue -> vp8enc -> rtpvp8pay -> rtpbin send_rtp_sink_0
//       rtpbin send_rtp_src_0 (rtpulpfecenc inside) -> netsim (--loss) -> udpsink P
//       rtpbin send_rtcp_src_0 -> udpsink P+1
//     audiotestsrc -> audioconvert -> audioresample -> caps (48 kHz) -> opusenc -> rtpopuspay
//       -> rtpbin send_rtp_sink_1; send_rtp_src_1 -> udpsink P+2; send_rtcp_src_1 -> udpsink P+3
//
//   --stamp puts a caps filter (S16 silence) after audiotestsrc, whose probe writes the bursts, and
//   probes the video caps filter (the strip) and the encoder's output (the count).

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <glib-unix.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/gstref.h"

namespace {

constexpr guint kPassthroughPt = 33;
constexpr guint kVp8Pt = 96;
constexpr guint kOpusPt = 97;
constexpr guint kFecPt = 100;
constexpr gint kAudioRate = 48000;
// libopus only spends bits on in-band FEC when it expects loss.
constexpr gint kOpusExpectedLossPercent = 10;
// Time allowed for EOS to drain through the pipeline after --duration.
constexpr guint kEosGraceSeconds = 5;
// --clock-ppm: far beyond any real encoder's crystal; a test wants a drift it sees in seconds.
constexpr gdouble kMaxClockPpm = 100000.0;

enum ExitCode { ExitOk = 0, ExitRuntimeError = 1, ExitUsageError = 2 };

// The stamp's layout and colours (BT.601 limited range); the bench decodes exactly these.
constexpr gint kStampBlocks = 40;
constexpr gint kStampBits = kStampBlocks - 2;
constexpr gint kBurstHz = 1000;
constexpr gint kBurstsPerSecond = 10; // a burst lasts a tenth of a second
constexpr gdouble kBurstAmplitude = 16384.0;

struct Yuv
{
    guint8 y;
    guint8 u;
    guint8 v;
};

constexpr Yuv kStampRed {81, 90, 240};
constexpr Yuv kStampBlue {41, 240, 110};
constexpr Yuv kStampWhite {235, 128, 128};
constexpr Yuv kStampBlack {16, 128, 128};

// Shared by the video and audio streaming threads and the main loop.
struct Stamp
{
    GstVideoInfo video;
    guint64 framesPainted = 0; // video streaming thread only
    std::atomic<gint64> firstPts {-1};
    std::atomic<guint64> framesEncoded {0};
    std::atomic<bool> paintFailed {false};
    std::atomic<bool> soundFailed {false};
};

struct Broadcaster
{
    // Options, with their defaults.
    GCharRef kind;
    GCharRef group;
    gint port = 5004;
    GCharRef pattern;
    gint width = 1920;
    gint height = 1080;
    gint fps = 30;
    gint duration = 0;
    gint ttl = 0;
    GCharRef iface;
    GCharRef sourceAddress;
    gint bitrate = 4000;
    gdouble toneFreq = 440.0;
    gint fecPercentage = 20;
    gdouble loss = 0.0;
    gint64 ssrc = -1;
    gboolean undecodable = FALSE;
    gboolean stamp = FALSE;
    GCharRef preset;
    gdouble clockPpm = 0.0;

    // Run state.
    gint presetValue = 0;
    Stamp stampState;
    gint patternValue = 0;
    GstPipelineRef pipeline;
    GMainLoopRef loop;
    int exitCode = ExitOk;
    bool eosSent = false;
};

// The element, added to `bin`, which holds it; null when it cannot be made or added.
Borrowed<GstElement> make_element(GstElement *bin, const gchar *factory, const gchar *name = nullptr)
{
    // Our own reference across the add, so a refusal is cleaned up.
    const GstObjectRef<GstElement> element(sinkFloating(gst_element_factory_make(factory, name)));
    if (!element) {
        g_printerr("tamso-broadcaster: missing GStreamer element \"%s\" (plug-in not installed?)\n", factory);
        return nullptr;
    }
    const Borrowed<GstElement> added = element.get();
    if (!gst_bin_add(GST_BIN(bin), added)) {
        g_printerr("tamso-broadcaster: could not add element \"%s\"\n", factory);
        return nullptr;
    }
    return added;
}

Borrowed<GstElement> make_capsfilter(GstElement *bin, GstCapsRef caps)
{
    const Borrowed<GstElement> filter = make_element(bin, "capsfilter");
    if (filter)
        g_object_set(filter, "caps", caps.get(), nullptr);
    return filter;
}

// The first AAC encoder found among those Debian ships.
Borrowed<GstElement> make_aac_encoder(GstElement *bin)
{
    static const gchar *const factories[] = {"avenc_aac", "voaacenc", "fdkaacenc"};
    for (const gchar *factory : factories) {
        if (const GstObjectRef<GstElementFactory> found {gst_element_factory_find(factory)})
            return make_element(bin, factory);
    }
    g_printerr("tamso-broadcaster: no AAC encoder found (avenc_aac, voaacenc or fdkaacenc)\n");
    return nullptr;
}

// Every payloader of the broadcast sends with the chosen SSRC, when there is one.
void set_ssrc(GstElement *payloader, const Broadcaster &b)
{
    if (b.ssrc >= 0)
        g_object_set(payloader, "ssrc", static_cast<guint>(b.ssrc), nullptr);
}

// The probed buffer, made writable in place for the probe to change.
Borrowed<GstBuffer> writable_buffer(GstPadProbeInfo *info)
{
    // The probe info owns the buffer before and after.
    const Borrowed<GstBuffer> buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return buffer;
}

GstPadProbeReturn garble_cb(GstPad *pad, GstPadProbeInfo *info, gpointer userData)
{
    (void)pad;
    (void)userData;
    const Borrowed<GstBuffer> buffer = writable_buffer(info);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        // No start code and no key frame in it: nothing a decoder can use.
        memset(map.data, 0xff, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

// --undecodable: the coded video leaving `element` is overwritten, the framing around it
// (transport stream, RTP) stays valid.
void garble_output(GstElement *element, const Broadcaster &b)
{
    if (!b.undecodable)
        return;
    if (const GstObjectRef<GstPad> pad {gst_element_get_static_pad(element, "src")})
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, garble_cb, nullptr, nullptr);
}

bool link_chain(GstElement *first, GstElement *second, const gchar *what)
{
    if (!gst_element_link(first, second)) {
        g_printerr("tamso-broadcaster: could not link %s (%s -> %s)\n", what, GST_ELEMENT_NAME(first),
                   GST_ELEMENT_NAME(second));
        return false;
    }
    return true;
}

bool link_pads(GstElement *src, const gchar *srcPad, GstElement *sink, const gchar *sinkPad)
{
    if (!gst_element_link_pads(src, srcPad, sink, sinkPad)) {
        g_printerr("tamso-broadcaster: could not link %s.%s -> %s.%s\n", GST_ELEMENT_NAME(src), srcPad,
                   GST_ELEMENT_NAME(sink), sinkPad);
        return false;
    }
    return true;
}

Borrowed<GstElement> make_udpsink(GstElement *bin, const Broadcaster &b, gint port, bool sync)
{
    const Borrowed<GstElement> sink = make_element(bin, "udpsink");
    if (!sink)
        return nullptr;
    g_object_set(sink, "host", b.group.get(), "port", port, "auto-multicast", TRUE, "ttl-mc", b.ttl, "sync", sync,
                 nullptr);
    // RTCP sinks carry no media: they must neither wait for preroll nor block it.
    if (!sync)
        g_object_set(sink, "async", FALSE, nullptr);
    if (b.iface && *b.iface)
        g_object_set(sink, "multicast-iface", b.iface.get(), nullptr);
    // The sender's address, as receivers of one source only see it.
    if (b.sourceAddress)
        g_object_set(sink, "bind-address", b.sourceAddress.get(), nullptr);
    return sink;
}

// Paints one colour into the rectangle [x0, x1) x [y0, y1) of an I420 frame, every plane
// at its own subsampling (I420 planes have a pixel stride of one byte).
void fill_rect(GstVideoFrame *frame, gint x0, gint y0, gint x1, gint y1, const Yuv &colour)
{
    const guint8 values[] = {colour.y, colour.u, colour.v};
    const Borrowed<const GstVideoFormatInfo> format = frame->info.finfo;
    for (guint c = 0; c < GST_VIDEO_FRAME_N_COMPONENTS(frame) && c < G_N_ELEMENTS(values); ++c) {
        const gint cx0 = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(format, c, x0);
        const gint cx1 = GST_VIDEO_FORMAT_INFO_SCALE_WIDTH(format, c, x1);
        const gint cy0 = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(format, c, y0);
        const gint cy1 = GST_VIDEO_FORMAT_INFO_SCALE_HEIGHT(format, c, y1);
        auto *data = static_cast<guint8 *>(GST_VIDEO_FRAME_COMP_DATA(frame, c));
        const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(frame, c);
        for (gint y = cy0; y < cy1; ++y)
            memset(data + y * stride + cx0, values[c], static_cast<size_t>(cx1 - cx0));
    }
}

// Frame number, wall-clock ms and their check, most significant bit first.
guint64 stamp_bits(guint64 frameNumber, gint64 unixMs)
{
    const guint frame16 = static_cast<guint>(frameNumber & 0xffff);
    const guint ms16 = static_cast<guint>(unixMs & 0xffff);
    const guint check = ((frame16 >> 8) + (frame16 & 0xff) + (ms16 >> 8) + (ms16 & 0xff)) % 64;
    return (static_cast<guint64>(frame16) << 22) | (static_cast<guint64>(ms16) << 6) | check;
}

GstPadProbeReturn stamp_video_cb(GstPad *pad, GstPadProbeInfo *info, gpointer userData)
{
    (void)pad;
    auto *b = static_cast<Broadcaster *>(userData);
    Stamp &stamp = b->stampState;
    const Borrowed<GstBuffer> buffer = writable_buffer(info);
    const guint64 frameNumber = stamp.framesPainted++;
    // The sound's bursts are timed from the first picture: frame n has PTS first + n / fps.
    if (frameNumber == 0 && GST_BUFFER_PTS_IS_VALID(buffer))
        stamp.firstPts = static_cast<gint64>(GST_BUFFER_PTS(buffer));

    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &stamp.video, buffer, GST_MAP_WRITE)) {
        if (!stamp.paintFailed.exchange(true))
            g_printerr("tamso-broadcaster: could not map a picture to stamp it\n");
        return GST_PAD_PROBE_OK;
    }
    const gint width = GST_VIDEO_FRAME_WIDTH(&frame);
    const gint height = GST_VIDEO_FRAME_HEIGHT(&frame);
    const guint64 bits = stamp_bits(frameNumber, g_get_real_time() / 1000);
    const gint top = height / 3;
    const gint bottom = top + height / 12;
    for (gint block = 0; block < kStampBlocks; ++block) {
        const Yuv *colour = &kStampRed;
        if (block == kStampBlocks - 1)
            colour = &kStampBlue;
        else if (block > 0)
            colour = (bits >> (kStampBits - block)) & 1 ? &kStampWhite : &kStampBlack;
        // Edges at i * W / 40 so the strip spans the whole width even when 40 does not divide it.
        fill_rect(&frame, block * width / kStampBlocks, top, (block + 1) * width / kStampBlocks, bottom, *colour);
    }
    const bool flash = frameNumber % static_cast<guint64>(b->fps) == 0;
    fill_rect(&frame, width / 3, height / 2, 2 * width / 3, height / 2 + height / 4, flash ? kStampWhite : kStampBlack);
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

// Silence, and a sine burst from the PTS of each flash picture on, to the sample.
GstPadProbeReturn stamp_audio_cb(GstPad *pad, GstPadProbeInfo *info, gpointer userData)
{
    (void)pad;
    auto *b = static_cast<Broadcaster *>(userData);
    Stamp &stamp = b->stampState;
    const Borrowed<GstBuffer> buffer = writable_buffer(info);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (!stamp.soundFailed.exchange(true))
            g_printerr("tamso-broadcaster: could not map a sound buffer to stamp it\n");
        return GST_PAD_PROBE_OK;
    }
    memset(map.data, 0, map.size);
    // The silence source marks its buffers as gaps, which encoders may skip.
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
    const gint64 firstPts = stamp.firstPts;
    if (firstPts >= 0 && GST_BUFFER_PTS_IS_VALID(buffer)) {
        constexpr gint channels = 2;
        auto *samples = reinterpret_cast<gint16 *>(map.data);
        const gsize count = map.size / (sizeof(gint16) * channels);
        // The buffer's first sample, counted from the first picture's instant.
        const gint64 sincePicture = static_cast<gint64>(GST_BUFFER_PTS(buffer)) - firstPts;
        const gint64 magnitude = static_cast<gint64>(
            gst_util_uint64_scale_round(static_cast<guint64>(std::llabs(sincePicture)), kAudioRate, GST_SECOND));
        const gint64 first = sincePicture < 0 ? -magnitude : magnitude;
        for (gsize i = 0; i < count; ++i) {
            const gint64 n = first + static_cast<gint64>(i);
            if (n < 0)
                continue;
            const gint64 phase = n % kAudioRate;
            if (phase >= kAudioRate / kBurstsPerSecond)
                continue;
            const auto value = static_cast<gint16>(std::lround(
                kBurstAmplitude * std::sin(2.0 * G_PI * kBurstHz * static_cast<gdouble>(phase) / kAudioRate)));
            for (gint c = 0; c < channels; ++c)
                samples[i * channels + static_cast<gsize>(c)] = value;
        }
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn count_encoded_cb(GstPad *pad, GstPadProbeInfo *info, gpointer userData)
{
    (void)pad;
    (void)info;
    static_cast<Broadcaster *>(userData)->stampState.framesEncoded++;
    return GST_PAD_PROBE_OK;
}

gboolean stamp_rate_cb(gpointer userData)
{
    auto *b = static_cast<Broadcaster *>(userData);
    g_print("stamp-rate %" G_GINT64_FORMAT " %" G_GUINT64_FORMAT "\n", g_get_real_time() / 1000,
            b->stampState.framesEncoded.load());
    fflush(stdout);
    return G_SOURCE_CONTINUE;
}

bool add_stamp_probe(GstElement *element, const gchar *padName, GstPadProbeCallback callback, Broadcaster &b)
{
    const GstObjectRef<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (!pad) {
        g_printerr("tamso-broadcaster: %s has no %s pad for the stamp\n", GST_ELEMENT_NAME(element), padName);
        return false;
    }
    if (gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, callback, &b, nullptr) == 0) {
        g_printerr("tamso-broadcaster: could not watch %s.%s for the stamp\n", GST_ELEMENT_NAME(element), padName);
        return false;
    }
    return true;
}

// --stamp: counts the pictures leaving the video encoder, for the rate report.
bool count_encoded(GstElement *encoder, Broadcaster &b)
{
    return !b.stamp || add_stamp_probe(encoder, "src", count_encoded_cb, b);
}

// videotestsrc ! I420 raw caps ! queue; returns the queue, the branch's tail.
Borrowed<GstElement> add_video_source(GstElement *bin, Broadcaster &b)
{
    const Borrowed<GstElement> src = make_element(bin, "videotestsrc");
    if (!src)
        return nullptr;
    g_object_set(src, "is-live", TRUE, "pattern", b.patternValue, nullptr);
    // Without a format the encoder would pick 4:4:4 10-bit, which no camera sends.
    const Borrowed<GstElement> caps = make_capsfilter(
        bin,
        GstCapsRef(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, b.width,
                                       "height", G_TYPE_INT, b.height, "framerate", GST_TYPE_FRACTION, b.fps, 1,
                                       nullptr)));
    const Borrowed<GstElement> queue = make_element(bin, "queue");
    if (!caps || !queue || !link_chain(src, caps, "video source") || !link_chain(caps, queue, "video source"))
        return nullptr;
    if (b.stamp) {
        gst_video_info_init(&b.stampState.video);
        if (!gst_video_info_set_format(&b.stampState.video, GST_VIDEO_FORMAT_I420, static_cast<guint>(b.width),
                                       static_cast<guint>(b.height))) {
            g_printerr("tamso-broadcaster: no I420 layout for %dx%d\n", b.width, b.height);
            return nullptr;
        }
        if (!add_stamp_probe(caps, "src", stamp_video_cb, b))
            return nullptr;
    }
    return queue;
}

// audiotestsrc sine ! audioconvert ! audioresample ! 48 kHz stereo; returns the tail.
// With --stamp the source sends 48 kHz stereo S16 silence that the probe writes the bursts into.
Borrowed<GstElement> add_audio_source(GstElement *bin, Broadcaster &b)
{
    const Borrowed<GstElement> src = make_element(bin, "audiotestsrc");
    const Borrowed<GstElement> convert = make_element(bin, "audioconvert");
    const Borrowed<GstElement> resample = make_element(bin, "audioresample");
    if (!src || !convert || !resample)
        return nullptr;
    gst_util_set_object_arg(G_OBJECT(src), "wave", b.stamp ? "silence" : "sine");
    g_object_set(src, "is-live", TRUE, "freq", b.toneFreq, nullptr);
    const Borrowed<GstElement> caps = make_capsfilter(
        bin,
        GstCapsRef(
            gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, kAudioRate, "channels", G_TYPE_INT, 2, nullptr)));
    if (!caps)
        return nullptr;
    Borrowed<GstElement> head = src;
    if (b.stamp) {
        const Borrowed<GstElement> raw = make_capsfilter(
            bin,
            GstCapsRef(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, GST_AUDIO_NE(S16), "layout",
                                           G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, kAudioRate, "channels",
                                           G_TYPE_INT, 2, nullptr)));
        if (!raw || !link_chain(src, raw, "audio source") || !add_stamp_probe(raw, "src", stamp_audio_cb, b))
            return nullptr;
        head = raw;
    }
    if (!link_chain(head, convert, "audio source") || !link_chain(convert, resample, "audio source")
        || !link_chain(resample, caps, "audio source"))
        return nullptr;
    return caps;
}

bool build_passthrough(GstElement *pipeline, Broadcaster &b)
{
    const Borrowed<GstElement> video = add_video_source(pipeline, b);
    if (!video)
        return false;
    const Borrowed<GstElement> x264 = make_element(pipeline, "x264enc");
    if (!x264)
        return false;
    gst_util_set_object_arg(G_OBJECT(x264), "tune", "zerolatency");
    // A key frame every second and none between: without look-ahead x264's scene-cut test
    // takes the stamp's changes for cuts and adds one every few frames, so a viewer would
    // never wait for one.
    g_object_set(x264, "speed-preset", b.presetValue, "bitrate", static_cast<guint>(b.bitrate), "key-int-max",
                 static_cast<guint>(b.fps), "byte-stream", TRUE, "option-string", "scenecut=0", nullptr);
    if (!count_encoded(x264, b))
        return false;
    const Borrowed<GstElement> h264caps = make_capsfilter(
        pipeline,
        GstCapsRef(gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                                       G_TYPE_STRING, "au", nullptr)));
    const Borrowed<GstElement> h264parse = make_element(pipeline, "h264parse");
    const Borrowed<GstElement> videoQueue = make_element(pipeline, "queue");
    if (!h264caps || !h264parse || !videoQueue)
        return false;
    // Repeat SPS/PPS at every keyframe so a receiver can join at any time.
    g_object_set(h264parse, "config-interval", -1, nullptr);
    garble_output(h264parse, b);

    const Borrowed<GstElement> audio = add_audio_source(pipeline, b);
    if (!audio)
        return false;
    const Borrowed<GstElement> aacenc = make_aac_encoder(pipeline);
    const Borrowed<GstElement> aacparse = make_element(pipeline, "aacparse");
    const Borrowed<GstElement> audioQueue = make_element(pipeline, "queue");

    const Borrowed<GstElement> mux = make_element(pipeline, "mpegtsmux");
    const Borrowed<GstElement> pay = make_element(pipeline, "rtpmp2tpay");
    const Borrowed<GstElement> sink = make_udpsink(pipeline, b, b.port, true);
    if (!aacenc || !aacparse || !audioQueue || !mux || !pay || !sink)
        return false;
    // Seven TS packets per buffer: what one RTP datagram carries.
    g_object_set(mux, "alignment", 7, nullptr);
    g_object_set(pay, "pt", kPassthroughPt, nullptr);
    set_ssrc(pay, b);

    return link_chain(video, x264, "video") && link_chain(x264, h264caps, "video")
        && link_chain(h264caps, h264parse, "video") && link_chain(h264parse, videoQueue, "video")
        && link_chain(videoQueue, mux, "video") && link_chain(audio, aacenc, "audio")
        && link_chain(aacenc, aacparse, "audio") && link_chain(aacparse, audioQueue, "audio")
        && link_chain(audioQueue, mux, "audio") && link_chain(mux, pay, "transport stream")
        && link_chain(pay, sink, "transport stream");
}

GstElement *request_fec_encoder_cb(GstElement *rtpbin, guint session, gpointer userData)
{
    (void)rtpbin;
    auto *b = static_cast<Broadcaster *>(userData);
    // Only the video session is protected; Opus carries its own in-band FEC.
    if (session != 0)
        return nullptr;
    GstElement *fec = gst_element_factory_make("rtpulpfecenc", nullptr);
    if (!fec) {
        g_printerr("tamso-broadcaster: missing GStreamer element \"rtpulpfecenc\"\n");
        return nullptr;
    }
    g_object_set(fec, "pt", kFecPt, "percentage", static_cast<guint>(b->fecPercentage), nullptr);
    return fec;
}

bool build_fec(GstElement *pipeline, Broadcaster &b)
{
    const Borrowed<GstElement> rtpbin = make_element(pipeline, "rtpbin");
    if (!rtpbin)
        return false;
    g_signal_connect(rtpbin, "request-fec-encoder", G_CALLBACK(request_fec_encoder_cb), &b);

    // Video session 0: VP8 -> rtpbin (ULP FEC added inside) -> loss -> port P.
    const Borrowed<GstElement> video = add_video_source(pipeline, b);
    if (!video)
        return false;
    const Borrowed<GstElement> vp8 = make_element(pipeline, "vp8enc");
    const Borrowed<GstElement> vp8pay = make_element(pipeline, "rtpvp8pay");
    const Borrowed<GstElement> netsim = make_element(pipeline, "netsim");
    const Borrowed<GstElement> videoRtp = make_udpsink(pipeline, b, b.port, true);
    const Borrowed<GstElement> videoRtcp = make_udpsink(pipeline, b, b.port + 1, false);
    if (!vp8 || !vp8pay || !netsim || !videoRtp || !videoRtcp)
        return false;
    gst_util_set_object_arg(G_OBJECT(vp8), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(vp8), "error-resilient", "default");
    g_object_set(vp8, "deadline", static_cast<gint64>(1), "cpu-used", 8, "threads", 4, "lag-in-frames", 0,
                 "target-bitrate", b.bitrate * 1000, "keyframe-max-dist", b.fps, nullptr);
    g_object_set(vp8pay, "pt", kVp8Pt, nullptr);
    set_ssrc(vp8pay, b);
    garble_output(vp8, b);
    if (!count_encoded(vp8, b))
        return false;
    g_object_set(netsim, "drop-probability", static_cast<gfloat>(b.loss / 100.0), nullptr);

    // Audio session 1: Opus with in-band FEC -> ports P+2 / P+3.
    const Borrowed<GstElement> audio = add_audio_source(pipeline, b);
    if (!audio)
        return false;
    const Borrowed<GstElement> opus = make_element(pipeline, "opusenc");
    const Borrowed<GstElement> opuspay = make_element(pipeline, "rtpopuspay");
    const Borrowed<GstElement> audioRtp = make_udpsink(pipeline, b, b.port + 2, true);
    const Borrowed<GstElement> audioRtcp = make_udpsink(pipeline, b, b.port + 3, false);
    if (!opus || !opuspay || !audioRtp || !audioRtcp)
        return false;
    g_object_set(opus, "inband-fec", TRUE, "packet-loss-percentage", kOpusExpectedLossPercent, nullptr);
    g_object_set(opuspay, "pt", kOpusPt, nullptr);
    set_ssrc(opuspay, b);

    return link_chain(video, vp8, "video") && link_chain(vp8, vp8pay, "video")
        && link_pads(vp8pay, "src", rtpbin, "send_rtp_sink_0") && link_pads(rtpbin, "send_rtp_src_0", netsim, "sink")
        && link_chain(netsim, videoRtp, "video RTP") && link_pads(rtpbin, "send_rtcp_src_0", videoRtcp, "sink")
        && link_chain(audio, opus, "audio") && link_chain(opus, opuspay, "audio")
        && link_pads(opuspay, "src", rtpbin, "send_rtp_sink_1") && link_pads(rtpbin, "send_rtp_src_1", audioRtp, "sink")
        && link_pads(rtpbin, "send_rtcp_src_1", audioRtcp, "sink");
}

gboolean bus_cb(GstBus *bus, GstMessage *message, gpointer userData)
{
    (void)bus;
    auto *b = static_cast<Broadcaster *>(userData);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GErrorRef error;
        GCharRef debug;
        const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
        if (isError)
            gst_message_parse_error(message, outRef(error), outRef(debug));
        else
            gst_message_parse_warning(message, outRef(error), outRef(debug));
        g_printerr("tamso-broadcaster: %s from %s: %s\n", isError ? "error" : "warning",
                   GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error ? error->message : "?");
        if (debug)
            g_printerr("  %s\n", debug.get());
        if (isError) {
            b->exitCode = ExitRuntimeError;
            g_main_loop_quit(b->loop.get());
        }
        break;
    }
    case GST_MESSAGE_EOS:
        g_print("tamso-broadcaster: end of stream\n");
        g_main_loop_quit(b->loop.get());
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(b->pipeline.get())) {
            GstState newState;
            gst_message_parse_state_changed(message, nullptr, &newState, nullptr);
            if (newState == GST_STATE_PLAYING)
                g_print("tamso-broadcaster: sending %s to %s port %d\n", b->kind.get(), b->group.get(), b->port);
        }
        break;
    default:
        break;
    }
    return G_SOURCE_CONTINUE;
}

gboolean eos_overdue_cb(gpointer userData)
{
    auto *b = static_cast<Broadcaster *>(userData);
    // The broadcast has run its whole duration; a live sender need not wait for the drain
    // (under load rtpbin's sessions can hold the end of stream back).
    g_printerr("tamso-broadcaster: end of stream did not arrive within %u s, stopping\n", kEosGraceSeconds);
    g_main_loop_quit(b->loop.get());
    return G_SOURCE_REMOVE;
}

gboolean duration_cb(gpointer userData)
{
    auto *b = static_cast<Broadcaster *>(userData);
    if (!b->eosSent) {
        b->eosSent = true;
        gst_element_send_event(b->pipeline.get(), gst_event_new_eos());
        g_timeout_add_seconds(kEosGraceSeconds, eos_overdue_cb, b);
    }
    return G_SOURCE_REMOVE;
}

gboolean signal_cb(gpointer userData)
{
    auto *b = static_cast<Broadcaster *>(userData);
    g_print("tamso-broadcaster: stopping\n");
    g_main_loop_quit(b->loop.get());
    return G_SOURCE_CONTINUE;
}

// Looks up an enum property's value by nick ("smpte"), by name or by number, as the
// element `factoryName` would accept it; `option` names the option in messages.
bool resolve_enum(const gchar *factoryName, const gchar *propertyName, const gchar *option, const gchar *text,
                  gint *result)
{
    const GstObjectRef<GstElementFactory> factory(gst_element_factory_find(factoryName));
    if (!factory) {
        g_printerr("tamso-broadcaster: missing GStreamer element \"%s\"\n", factoryName);
        return false;
    }
    const GstObjectRef<GstElement> probe(sinkFloating(gst_element_factory_create(factory.get(), nullptr)));
    if (!probe) {
        g_printerr("tamso-broadcaster: could not create \"%s\"\n", factoryName);
        return false;
    }
    const Borrowed<GParamSpec> property = g_object_class_find_property(G_OBJECT_GET_CLASS(probe.get()), propertyName);
    bool ok = false;
    if (property && G_IS_PARAM_SPEC_ENUM(property)) {
        const Borrowed<GEnumClass> enumClass = G_PARAM_SPEC_ENUM(property)->enum_class;
        Borrowed<const GEnumValue> value = g_enum_get_value_by_nick(enumClass, text);
        if (!value)
            value = g_enum_get_value_by_name(enumClass, text);
        if (!value) {
            gchar *end = nullptr;
            errno = 0;
            const gint64 number = g_ascii_strtoll(text, &end, 10);
            if (errno == 0 && end != text && *end == '\0' && number >= G_MININT && number <= G_MAXINT)
                value = g_enum_get_value(enumClass, static_cast<gint>(number));
        }
        if (value) {
            *result = value->value;
            ok = true;
        } else {
            g_printerr("tamso-broadcaster: unknown %s \"%s\"; known values:", option, text);
            for (guint i = 0; i < enumClass->n_values; ++i)
                g_printerr(" %s", enumClass->values[i].value_nick);
            g_printerr("\n");
        }
    } else {
        g_printerr("tamso-broadcaster: %s has no %s property\n", factoryName, propertyName);
    }
    return ok;
}

bool is_multicast(const gchar *text)
{
    struct in_addr address;
    struct in6_addr address6;
    if (inet_pton(AF_INET6, text, &address6) == 1)
        return address6.s6_addr[0] == 0xFF; // ff00::/8
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    return (ntohl(address.s_addr) >> 28) == 0xE; // 224.0.0.0/4
}

bool same_family(const gchar *a, const gchar *b)
{
    struct in6_addr scratch;
    return (inet_pton(AF_INET6, a, &scratch) == 1) == (inet_pton(AF_INET6, b, &scratch) == 1);
}

bool check_options(Broadcaster &b)
{
    const Borrowed<const gchar> kind = b.kind.get(), group = b.group.get(), iface = b.iface.get();
    const Borrowed<const gchar> sourceAddress = b.sourceAddress.get();
    struct IntRange
    {
        const gchar *name;
        gint value;
        gint min;
        gint max;
    };
    const gint lastBasePort = g_strcmp0(kind, "fec") == 0 ? 65535 - 3 : 65535;
    const IntRange ranges[] = {
        {"--port", b.port, 1, lastBasePort},     {"--width", b.width, 16, 8192},
        {"--height", b.height, 16, 8192},        {"--fps", b.fps, 1, 240},
        {"--duration", b.duration, 0, G_MAXINT}, {"--ttl", b.ttl, 0, 255},
        {"--bitrate", b.bitrate, 16, 1000000},   {"--fec-percentage", b.fecPercentage, 0, 100},
    };
    if (g_strcmp0(kind, "passthrough") != 0 && g_strcmp0(kind, "fec") != 0) {
        g_printerr("tamso-broadcaster: --kind must be passthrough or fec, not \"%s\"\n", kind);
        return false;
    }
    if (!is_multicast(group)) {
        g_printerr("tamso-broadcaster: --group \"%s\" is not a multicast address "
                   "(224.0.0.0/4 or ff00::/8)\n",
                   group);
        return false;
    }
    if (sourceAddress && !same_family(sourceAddress, group)) {
        g_printerr("tamso-broadcaster: --source-address \"%s\" cannot send to \"%s\"\n", sourceAddress, group);
        return false;
    }
    for (const IntRange &range : ranges) {
        if (range.value < range.min || range.value > range.max) {
            g_printerr("tamso-broadcaster: %s must be between %d and %d, not %d\n", range.name, range.min, range.max,
                       range.value);
            return false;
        }
    }
    // udpsink ignores an unknown interface name without a word.
    if (iface && *iface && if_nametoindex(iface) == 0) {
        g_printerr("tamso-broadcaster: --iface \"%s\" is not a network interface\n", iface);
        return false;
    }
    if (!(b.loss >= 0.0 && b.loss <= 100.0)) {
        g_printerr("tamso-broadcaster: --loss must be between 0 and 100\n");
        return false;
    }
    if (b.ssrc < -1 || b.ssrc > G_MAXUINT32) {
        g_printerr("tamso-broadcaster: --ssrc must be between 0 and %u\n", G_MAXUINT32);
        return false;
    }
    if (!(b.toneFreq > 0.0 && b.toneFreq <= 20000.0)) {
        g_printerr("tamso-broadcaster: --tone-freq must be above 0 and at most 20000\n");
        return false;
    }
    if (!(b.clockPpm >= -kMaxClockPpm && b.clockPpm <= kMaxClockPpm)) {
        g_printerr("tamso-broadcaster: --clock-ppm must be between %g and %g\n", -kMaxClockPpm, kMaxClockPpm);
        return false;
    }
    const bool passthrough = g_strcmp0(kind, "passthrough") == 0;
    if (b.preset && !passthrough) {
        g_printerr("tamso-broadcaster: --preset is for --kind passthrough (x264) only\n");
        return false;
    }
    return resolve_enum("videotestsrc", "pattern", "pattern", b.pattern.get(), &b.patternValue)
        && (!passthrough
            || resolve_enum("x264enc", "speed-preset", "preset", b.preset ? b.preset.get() : "veryfast",
                            &b.presetValue));
}

bool parse_options(Broadcaster &b, int *argc, char ***argv)
{
    // GOption writes the string options here; the holders of `b` own them after the parse.
    struct
    {
        gchar *kind = nullptr;
        gchar *group = nullptr;
        gchar *pattern = nullptr;
        gchar *iface = nullptr;
        gchar *sourceAddress = nullptr;
        gchar *preset = nullptr;
    } strings;
    const GOptionEntry entries[] = {
        {"kind", 0, 0, G_OPTION_ARG_STRING, &strings.kind,
         "Stream kind: passthrough (H.264/AAC in MPEG-TS over RTP) or fec (VP8/Opus with ULP FEC)"
         " [passthrough]",
         "KIND"},
        {"group", 0, 0, G_OPTION_ARG_STRING, &strings.group, "Multicast group [239.255.0.1]", "ADDR"},
        {"port", 0, 0, G_OPTION_ARG_INT, &b.port, "UDP port; fec uses PORT to PORT+3 [5004]", "PORT"},
        {"pattern", 0, 0, G_OPTION_ARG_STRING, &strings.pattern, "videotestsrc pattern, name or number [smpte]",
         "PATTERN"},
        {"width", 0, 0, G_OPTION_ARG_INT, &b.width, "Video width [1920]", "PIXELS"},
        {"height", 0, 0, G_OPTION_ARG_INT, &b.height, "Video height [1080]", "PIXELS"},
        {"fps", 0, 0, G_OPTION_ARG_INT, &b.fps, "Frames per second [30]", "FPS"},
        {"duration", 0, 0, G_OPTION_ARG_INT, &b.duration, "Stop after this many seconds, 0 = never [0]", "SECONDS"},
        {"ttl", 0, 0, G_OPTION_ARG_INT, &b.ttl, "Multicast TTL [0]", "TTL"},
        {"iface", 0, 0, G_OPTION_ARG_STRING, &strings.iface, "Multicast interface name", "NAME"},
        {"source-address", 0, 0, G_OPTION_ARG_STRING, &strings.sourceAddress,
         "Local address to send from [the system's choice]", "ADDR"},
        {"bitrate", 0, 0, G_OPTION_ARG_INT, &b.bitrate, "Video bit rate [4000]", "KBPS"},
        {"tone-freq", 0, 0, G_OPTION_ARG_DOUBLE, &b.toneFreq, "Sine tone frequency [440]", "HZ"},
        {"fec-percentage", 0, 0, G_OPTION_ARG_INT, &b.fecPercentage, "fec: ULP FEC overhead in percent [20]", "N"},
        {"loss", 0, 0, G_OPTION_ARG_DOUBLE, &b.loss,
         "fec: random loss of outgoing video RTP packets, after FEC, in percent [0]", "PERCENT"},
        {"ssrc", 0, 0, G_OPTION_ARG_INT64, &b.ssrc, "RTP SSRC of every stream [random]", "SSRC"},
        {"undecodable", 0, 0, G_OPTION_ARG_NONE, &b.undecodable,
         "Send video no decoder can use, in valid RTP and transport stream framing", nullptr},
        {"stamp", 0, 0, G_OPTION_ARG_NONE, &b.stamp,
         "Mark each picture with its number and send time, flash and beep once a second, report the rate", nullptr},
        {"preset", 0, 0, G_OPTION_ARG_STRING, &strings.preset, "passthrough: x264 speed preset [veryfast]", "NAME"},
        {"clock-ppm", 0, 0, G_OPTION_ARG_DOUBLE, &b.clockPpm,
         "Run the sender's clock this many parts per million fast (negative: slow), as an encoder's own"
         " clock would [0]",
         "PPM"},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    const GOptionContextRef context(g_option_context_new("- send a test broadcast to a multicast group"));
    g_option_context_add_main_entries(context.get(), entries, nullptr);
    g_option_context_add_group(context.get(), gst_init_get_option_group());
    GErrorRef error;
    const bool ok = g_option_context_parse(context.get(), argc, argv, outRef(error));
    // Whatever the parser wrote so far, also when it failed.
    b.kind.reset(strings.kind);
    b.group.reset(strings.group);
    b.pattern.reset(strings.pattern);
    b.iface.reset(strings.iface);
    b.sourceAddress.reset(strings.sourceAddress);
    b.preset.reset(strings.preset);
    if (!ok) {
        g_printerr("tamso-broadcaster: %s\n", error ? error->message : "bad options");
        return false;
    }
    if (*argc > 1) {
        g_printerr("tamso-broadcaster: unexpected argument \"%s\"\n", (*argv)[1]);
        return false;
    }
    if (!b.kind)
        b.kind.reset(g_strdup("passthrough"));
    if (!b.group)
        b.group.reset(g_strdup("239.255.0.1"));
    if (!b.pattern)
        b.pattern.reset(g_strdup("smpte"));
    return true;
}

// --clock-ppm: the pipeline runs on a system clock of its own whose rate is off by the given
// parts per million, so the live sources pace frames and samples as a drifting encoder would.
void use_drifting_clock(GstElement *pipeline, gdouble ppm)
{
    const GstObjectRef<GstClock> clock(sinkFloating(GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, nullptr))));
    constexpr GstClockTime denom = 1000000000;
    const auto num = static_cast<GstClockTime>(std::llround(static_cast<gdouble>(denom) * (1.0 + ppm / 1e6)));
    const GstClockTime now = gst_clock_get_internal_time(clock.get());
    gst_clock_set_calibration(clock.get(), now, now, num, denom);
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock.get());
}

int run(Broadcaster &b)
{
    b.pipeline.reset(sinkFloating(gst_pipeline_new("broadcaster")));
    const Borrowed<GstElement> pipeline = b.pipeline.get();
    const bool built = g_strcmp0(b.kind.get(), "fec") == 0 ? build_fec(pipeline, b) : build_passthrough(pipeline, b);
    if (!built)
        return ExitRuntimeError;
    if (b.clockPpm != 0.0)
        use_drifting_clock(pipeline, b.clockPpm);

    b.loop.reset(g_main_loop_new(nullptr, FALSE));
    const GstObjectRef<GstBus> bus(gst_element_get_bus(pipeline));
    const guint busWatch = gst_bus_add_watch(bus.get(), bus_cb, &b);
    const guint intWatch = g_unix_signal_add(SIGINT, signal_cb, &b);
    const guint termWatch = g_unix_signal_add(SIGTERM, signal_cb, &b);
    if (b.duration > 0)
        g_timeout_add_seconds(static_cast<guint>(b.duration), duration_cb, &b);
    const guint rateReport = b.stamp ? g_timeout_add(1000, stamp_rate_cb, &b) : 0;

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The reason is on the bus; let the watch print it and end the loop.
        g_printerr("tamso-broadcaster: could not start the pipeline\n");
        b.exitCode = ExitRuntimeError;
        if (const GstMessageRef message {gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)})
            bus_cb(bus.get(), message.get(), &b);
    } else {
        g_main_loop_run(b.loop.get());
    }

    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (rateReport)
        g_source_remove(rateReport);
    g_source_remove(intWatch);
    g_source_remove(termWatch);
    g_source_remove(busWatch);
    b.loop.reset();
    return b.exitCode;
}

} // namespace

int main(int argc, char *argv[])
{
    Broadcaster b;
    if (!parse_options(b, &argc, &argv))
        return ExitUsageError;
    gst_init(&argc, &argv);
    return check_options(b) ? run(b) : ExitUsageError;
}

// Test receiver for the fec broadcast: rtpbin answered by the viewer's own handlers
// (payload-type map, storage, rtpulpfecdec on the video session), then VP8 and Opus
// decoders ending in fakesinks. gst-launch cannot answer rtpbin's signals, so this
// small program does.
//
// Usage: broadcaster-fecreceiver GROUP PORT VIDEO_FRAMES AUDIO_BUFFERS TIMEOUT_S
// Prints "key: value" lines and exits 0 once both counts were decoded.

#include <gst/gst.h>

#include <atomic>
#include <cstdlib>

#include "core/gstref.h"
#include "pipelines/rtpfecclient.h"

namespace {

// What main, the signal handlers and the main-loop callbacks share through their userData
// pointers. The two counters are atomic because fakesink emits handoff on a streaming thread while
// poll_cb reads them on the main loop. exitCode starts at 1, so an error, a timeout or a failed
// start counts as failure unless poll_cb sets 0.
struct Receiver
{
    RtpFecClient client; // pad_added_cb links rtpbin's pads to its two depayloaders
    // Declared after the client, so it stops before the client goes.
    GstPipelineRef pipeline;
    Borrowed<GstElement> rtpbin = nullptr;
    GstObjectRef<GstElement> fecDecoder; // for its counters
    GMainLoopRef loop;
    int wantVideo = 0;
    int wantAudio = 0;
    std::atomic<int> videoFrames {0};
    std::atomic<int> audioBuffers {0};
    int exitCode = 1;
};

// The viewer's own handler, with the decoder it makes kept for its counters.
GstElement *keep_fec_decoder_cb(GstElement *rtpbin, guint session, gpointer userData)
{
    auto *r = static_cast<Receiver *>(userData);
    GstElement *decoder = request_fec_decoder_cb(rtpbin, session, &r->client);
    // The decoder goes back to rtpbin, so a reference of our own is taken to let main read its
    // counters after the loop. Only the first decoder is kept.
    if (decoder && !r->fecDecoder)
        r->fecDecoder.reset(GST_ELEMENT(gst_object_ref(decoder)));
    return decoder;
}

void handoff_cb(GstElement *sink, GstBuffer *, GstPad *pad, gpointer userData)
{
    auto *counter = static_cast<std::atomic<int> *>(userData);
    // fetch_add returns the count before this buffer, so 0 marks the first one and the caps are
    // printed once per sink, as "video-caps: ..." or "audio-caps: ...".
    if (counter->fetch_add(1) == 0) {
        const GstCapsRef caps(gst_pad_get_current_caps(pad));
        // The fallback is duplicated because GCharRef frees whichever string it gets.
        const GCharRef text(caps ? gst_caps_to_string(caps.get()) : g_strdup("none"));
        g_print("%s-caps: %s\n", GST_ELEMENT_NAME(sink), text.get());
    }
}

// Runs every 100 ms and ends the loop with success once both counts are reached. The sinks go on
// counting between two polls, so the test is "at least": wanting 30 frames, 34 will do.
gboolean poll_cb(gpointer userData)
{
    auto *r = static_cast<Receiver *>(userData);
    if (r->videoFrames.load() >= r->wantVideo && r->audioBuffers.load() >= r->wantAudio) {
        r->exitCode = 0;
        g_main_loop_quit(r->loop.get());
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Leaves exitCode at 1. It needs no check of the counts, since a run that reached them has already
// quit the loop.
gboolean timeout_cb(gpointer userData)
{
    auto *r = static_cast<Receiver *>(userData);
    g_printerr("fecreceiver: timed out\n");
    g_main_loop_quit(r->loop.get());
    return G_SOURCE_REMOVE;
}

gboolean bus_cb(GstBus *, GstMessage *message, gpointer userData)
{
    auto *r = static_cast<Receiver *>(userData);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GErrorRef error;
        GCharRef debug;
        gst_message_parse_error(message, outRef(error), outRef(debug));
        g_printerr("fecreceiver: error from %s: %s\n%s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
                   debug ? debug.get() : "");
        g_main_loop_quit(r->loop.get());
    }
    // The watch stays installed even after an error, because main removes it itself.
    return G_SOURCE_CONTINUE;
}

// Added to the pipeline, which holds it.
Borrowed<GstElement> add(Receiver &r, const gchar *description)
{
    GErrorRef error;
    // The TRUE turns the unlinked pads of a chain into ghost pads, so a whole depayloader chain
    // can be linked like one element. The flag returns a single element such as rtpbin unwrapped,
    // which keeps its own signals and pads reachable.
    const Borrowed<GstElement> element = gst_parse_bin_from_description_full(
        description, TRUE, nullptr, GST_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, outRef(error));
    if (!element) {
        g_printerr("fecreceiver: could not make %s: %s\n", description, error ? error->message : "?");
        return nullptr;
    }
    gst_bin_add(GST_BIN(r.pipeline.get()), element);
    return element;
}

bool build(Receiver &r, const gchar *group, int port)
{
    r.rtpbin = add(r, "rtpbin");
    if (!r.rtpbin)
        return false;
    // Makes the jitter buffer announce lost packets, which is what prompts rtpulpfecdec to try to
    // rebuild them.
    g_object_set(r.rtpbin, "do-lost", TRUE, nullptr);
    // The handlers are connected before any pad is requested below, because rtpbin creates a
    // session and its storage on such a request.
    g_signal_connect(r.rtpbin, "new-storage", G_CALLBACK(new_storage_cb), nullptr);
    g_signal_connect(r.rtpbin, "request-pt-map", G_CALLBACK(request_pt_map_cb), nullptr);
    g_signal_connect(r.rtpbin, "request-fec-decoder", G_CALLBACK(keep_fec_decoder_cb), &r);
    g_signal_connect(r.rtpbin, "pad-added", G_CALLBACK(pad_added_cb), &r.client);

    struct Source
    {
        int port;
        gint clockRate;
        const gchar *pad;
    };
    // Four consecutive ports: with port 5000, video RTP is 5000 and its RTCP 5001, audio RTP 5002
    // and its RTCP 5003. A clock rate of 0 marks RTCP, which gets no caps.
    const Source sources[] = {
        {port, 90000, "recv_rtp_sink_0"},
        {port + 1, 0, "recv_rtcp_sink_0"},
        {port + 2, 48000, "recv_rtp_sink_1"},
        {port + 3, 0, "recv_rtcp_sink_1"},
    };
    for (const Source &s : sources) {
        const Borrowed<GstElement> src = add(r, "udpsrc auto-multicast=true");
        if (!src)
            return false;
        g_object_set(src, "address", group, "port", s.port, nullptr);
        if (s.clockRate) {
            const GstCapsRef caps(
                gst_caps_new_simple("application/x-rtp", "clock-rate", G_TYPE_INT, s.clockRate, nullptr));
            g_object_set(src, "caps", caps.get(), nullptr);
        }
        // Linking by name requests the pad from rtpbin, and the number at its end picks the
        // session: 0 for video, 1 for audio.
        if (!gst_element_link_pads(src, "src", r.rtpbin, s.pad)) {
            g_printerr("fecreceiver: could not link %s\n", s.pad);
            return false;
        }
    }

    // fakesink emits handoff only with signal-handoffs on, and sync=false counts a frame once
    // decoded instead of waiting for its time.
    const Borrowed<GstElement> video = add(r,
                                           "rtpvp8depay ! queue ! vp8dec ! fakesink name=video "
                                           "signal-handoffs=true sync=false");
    // With plc on, opusdec also puts out audio for lost packets, so the audio count can include
    // concealed buffers.
    const Borrowed<GstElement> audio = add(r,
                                           "rtpopusdepay ! queue ! opusdec plc=true use-inband-fec=true ! "
                                           "fakesink name=audio signal-handoffs=true sync=false");
    if (!video || !audio)
        return false;
    // rtpbin adds its source pads only once packets arrive, so these must be set before the
    // pipeline plays.
    r.client.videoDepay = video;
    r.client.audioDepay = audio;
    const GstObjectRef<GstElement> videoSink(gst_bin_get_by_name(GST_BIN(video), "video"));
    const GstObjectRef<GstElement> audioSink(gst_bin_get_by_name(GST_BIN(audio), "audio"));
    g_signal_connect(videoSink.get(), "handoff", G_CALLBACK(handoff_cb), &r.videoFrames);
    g_signal_connect(audioSink.get(), "handoff", G_CALLBACK(handoff_cb), &r.audioBuffers);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    gst_init(&argc, &argv);
    if (argc != 6) {
        g_printerr("usage: %s GROUP PORT VIDEO_FRAMES AUDIO_BUFFERS TIMEOUT_S\n", argv[0]);
        return 2;
    }
    Receiver r;
    r.wantVideo = std::atoi(argv[3]);
    r.wantAudio = std::atoi(argv[4]);
    r.pipeline.reset(sinkFloating(gst_pipeline_new(nullptr)));
    if (!build(r, argv[1], std::atoi(argv[2])))
        return 1;
    r.loop.reset(g_main_loop_new(nullptr, FALSE));
    const GstObjectRef<GstBus> bus(gst_element_get_bus(r.pipeline.get()));
    gst_bus_add_watch(bus.get(), bus_cb, &r);
    g_timeout_add(100, poll_cb, &r);
    g_timeout_add_seconds(static_cast<guint>(std::atoi(argv[5])), timeout_cb, &r);
    // Only an outright failure skips the loop; a live pipeline normally answers with another value
    // than plain success.
    if (gst_element_set_state(r.pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
        g_main_loop_run(r.loop.get());
    else
        g_printerr("fecreceiver: could not start\n");

    // Both stay 0 when rtpbin never asked for a decoder, so the "fec-decoder" line tells that case
    // from a run without losses.
    guint recovered = 0, unrecovered = 0;
    if (r.fecDecoder)
        g_object_get(r.fecDecoder.get(), "recovered", &recovered, "unrecovered", &unrecovered, nullptr);
    g_print("fec-decoder: %s\n", r.fecDecoder ? "yes" : "no");
    g_print("video-frames: %d\naudio-buffers: %d\n", r.videoFrames.load(), r.audioBuffers.load());
    g_print("fec-recovered: %u\nfec-unrecovered: %u\n", recovered, unrecovered);

    // Stops the streaming threads first, so no handoff can touch the counters in r while it is
    // being destroyed.
    gst_element_set_state(r.pipeline.get(), GST_STATE_NULL);
    gst_bus_remove_watch(bus.get());
    return r.exitCode;
}

/* The floor of the FEC bench: a gst-launch-style description of the same elements as
 * Tamso's FEC pipeline, plus the rtpbin signal handlers that gst-launch cannot attach
 * (payload map, ULP FEC decoder on session 0, storage time). Nothing else runs: no UI.
 *
 *   fecfloor 'rtpbin name=rtpbin ... '
 */
#include <gst/gst.h>
#include <glib-unix.h>

/* Kept at file scope so that bus_cb and quit_cb can end it; main creates it before it attaches
   either. */
static GMainLoop *loop;

/* The session is not looked at, so a payload type means the same in each one. NULL leaves a type
   without caps. */
static GstCaps *request_pt_map_cb(GstElement *rtpbin, guint session, guint pt, gpointer data)
{
    switch (pt) {
    case 96:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                   "clock-rate", G_TYPE_INT, 90000, "encoding-name",
                                   G_TYPE_STRING, "VP8", NULL);
    case 97:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio",
                                   "clock-rate", G_TYPE_INT, 48000, "encoding-name",
                                   G_TYPE_STRING, "OPUS", NULL);
    /* Shares the video's 90000 clock and is marked is-fec; the number has to match the "pt" set on
       the FEC decoder below. */
    case 100:
        return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video",
                                   "clock-rate", G_TYPE_INT, 90000, "is-fec", G_TYPE_BOOLEAN,
                                   TRUE, NULL);
    default:
        return NULL;
    }
}

/* NULL means no FEC decoding for that session, which is also what happens when the plug-in is not
   installed. Otherwise rtpbin takes over the new element. */
static GstElement *request_fec_decoder_cb(GstElement *rtpbin, guint session, gpointer data)
{
    if (session != 0)
        return NULL;
    GstElement *decoder = gst_element_factory_make("rtpulpfecdec", NULL);
    if (!decoder) {
        g_printerr("fecfloor: no rtpulpfecdec\n");
        return NULL;
    }
    /* The decoder rebuilds lost packets from those the storage keeps. The signal hands out a
       reference and the property takes its own, so this one is dropped. */
    GObject *storage = NULL;
    g_signal_emit_by_name(rtpbin, "get-internal-storage", 0, &storage);
    g_object_set(decoder, "storage", storage, "pt", 100, NULL);
    if (storage)
        g_object_unref(storage);
    return decoder;
}

static void new_storage_cb(GstElement *rtpbin, GstElement *storage, guint session, gpointer data)
{
    /* In nanoseconds: 2500000000 is 2.5 seconds. The cast matters because g_object_set reads 64
       bits for this property. */
    g_object_set(storage, "size-time", (guint64)2500000000, NULL);
}

static gboolean bus_cb(GstBus *bus, GstMessage *message, gpointer data)
{
    /* Other messages, end-of-stream included, leave the loop running. */
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = NULL;
        gst_message_parse_error(message, &error, NULL);
        g_printerr("fecfloor: error: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        g_main_loop_quit(loop);
    }
    /* Keeps the watch attached, since main removes it by its id at the end. */
    return TRUE;
}

static gboolean quit_cb(gpointer data)
{
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    /* Counted after gst_init, which takes GStreamer's own options out of argv. */
    if (argc != 2) {
        g_printerr("usage: fecfloor DESCRIPTION\n");
        return 2;
    }
    GError *error = NULL;
    GstElement *pipeline = gst_parse_launch(argv[1], &error);
    if (!pipeline) {
        g_printerr("fecfloor: %s\n", error ? error->message : "cannot parse");
        g_clear_error(&error);
        return 1;
    }
    /* The parser can return a pipeline and still set an error. */
    g_clear_error(&error);
    GstElement *rtpbin = gst_bin_get_by_name(GST_BIN(pipeline), "rtpbin");
    if (!rtpbin) {
        g_printerr("fecfloor: no element named rtpbin\n");
        gst_object_unref(pipeline);
        return 1;
    }
    g_signal_connect(rtpbin, "request-pt-map", G_CALLBACK(request_pt_map_cb), NULL);
    g_signal_connect(rtpbin, "request-fec-decoder", G_CALLBACK(request_fec_decoder_cb), NULL);
    g_signal_connect(rtpbin, "new-storage", G_CALLBACK(new_storage_cb), NULL);
    /* The pipeline's own reference keeps rtpbin and its handlers alive. */
    gst_object_unref(rtpbin);

    loop = g_main_loop_new(NULL, FALSE);
    GstBus *bus = gst_element_get_bus(pipeline);
    guint watch = gst_bus_add_watch(bus, bus_cb, NULL);
    gst_object_unref(bus);
    g_unix_signal_add(SIGTERM, quit_cb, NULL);
    g_unix_signal_add(SIGINT, quit_cb, NULL);

    int status = 0;
    /* Catches an immediate failure; a later one arrives as an error message in bus_cb. */
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        g_printerr("fecfloor: cannot play\n");
        status = 1;
    } else {
        g_main_loop_run(loop);
    }
    /* A pipeline must reach NULL before its last reference goes. */
    gst_element_set_state(pipeline, GST_STATE_NULL);
    g_source_remove(watch);
    gst_object_unref(pipeline);
    g_main_loop_unref(loop);
    return status;
}

#include "pipelines/webstreamhelper.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/hostportsettings.h"
#include "platform/platform.h"

namespace {
const int statisticsIntervalMs = 1000;
const int startCheckMs = 250;
// A web stream needs its playlist and a first segment before it can play.
const int minimumStartTimeoutMs = 10000;

bool supportsWebProtocol(GstURIHandler *handler)
{
    const gchar *const *protocols = gst_uri_handler_get_protocols(handler);
    for (; protocols && *protocols; ++protocols) {
        // A launch URL comes from any web page: inside the stream too, only http and https.
        if (HostPortSettings::isWebScheme(QString::fromUtf8(*protocols)))
            return true;
    }
    return false;
}

// A failure the manager's bus watch counts like any other error.
void post_failure(GstElement *pipeline, const QString &text)
{
    GError *error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text.toUtf8().constData());
    gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, nullptr));
    g_error_free(error);
}

GstStreamType stream_type(GstPad *pad)
{
    GstStreamType type = GST_STREAM_TYPE_UNKNOWN;
    if (GstStream *stream = gst_pad_get_stream(pad)) {
        type = gst_stream_get_stream_type(stream);
        gst_object_unref(stream);
        return type;
    }
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    if (caps && gst_caps_get_size(caps) > 0) {
        const QByteArray name(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
        if (name.startsWith("video/"))
            type = GST_STREAM_TYPE_VIDEO;
        else if (name.startsWith("audio/"))
            type = GST_STREAM_TYPE_AUDIO;
    }
    if (caps)
        gst_caps_unref(caps);
    return type;
}

bool link_to(GstPad *pad, GstElement *entry)
{
    GstPad *sinkPad = gst_element_get_static_pad(entry, "sink");
    const bool linked = sinkPad && gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
    if (sinkPad)
        gst_object_unref(sinkPad);
    return linked;
}

// Adds `element` to the running pipeline after `upstream` (when given) and starts it.
bool add_running(GstElement *pipeline, GstElement *element, GstElement *upstream)
{
    gst_bin_add(GST_BIN(pipeline), element);
    if (upstream && !gst_element_link(upstream, element)) {
        gst_bin_remove(GST_BIN(pipeline), element);
        return false;
    }
    gst_element_sync_state_with_parent(element);
    return true;
}
} // namespace

// Shared by the GUI thread and the streaming threads' callbacks; the element pointers
// are borrowed from the pipeline, which outlives every callback that uses them.
struct WebStreamHelper::Graph
{
    GstElement *pipeline = nullptr;
    GstElement *decoder = nullptr;
    GstElement *videoEntry = nullptr;
    GstElement *audioEntry = nullptr;
    GstElement *volume = nullptr;
    QByteArray audioSinkName;
    std::atomic<bool> decoderSinkUsed {false};
    // Guards the links made as the decoded streams appear.
    std::mutex mutex;
    GstPad *videoPad = nullptr;
    GstPad *audioPad = nullptr;
    bool audioSinkAdded = false;
    // Bytes as they leave the web source, before decoding.
    std::atomic<quint64> bytes {0};
    std::atomic<quint64> buffers {0};
    std::atomic<bool> ended {false};

    static gpointer share(const std::shared_ptr<Graph> &graph) { return new std::shared_ptr<Graph>(graph); }
    static Graph *from(gpointer data) { return static_cast<std::shared_ptr<Graph> *>(data)->get(); }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Graph> *>(data); }
    static void release_closure(gpointer data, GClosure *) { release(data); }

    static GstPadProbeReturn count_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn end_of_stream_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static void source_pad_added_cb(GstElement *source, GstPad *pad, gpointer data);
    static void decoded_pad_added_cb(GstElement *decoder, GstPad *pad, gpointer data);
    static void decoded_pad_removed_cb(GstElement *decoder, GstPad *pad, gpointer data);
    static void element_added_cb(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);

    void linkDecoded(GstPad *pad);
};

GstPadProbeReturn WebStreamHelper::Graph::count_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    quint64 size = 0;
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        size = gst_buffer_get_size(buffer);
    else if (GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
        size = gst_buffer_list_calculate_size(list);
    from(data)->bytes.fetch_add(size, std::memory_order_relaxed);
    from(data)->buffers.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebStreamHelper::Graph::end_of_stream_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    Q_UNUSED(pad)
    Graph *graph = from(data);
    // A broadcast does not end while it is watched: the end of a live playlist, or of a
    // file, is a failure of the source.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS && !graph->ended.exchange(true)) {
        qWarning() << "The web stream ended";
        post_failure(graph->pipeline, QStringLiteral("the web stream ended"));
    }
    return GST_PAD_PROBE_OK;
}

void WebStreamHelper::Graph::source_pad_added_cb(GstElement *source, GstPad *pad, gpointer data)
{
    Q_UNUSED(source)
    Graph *graph = from(data);
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), count_bytes_cb,
                      share(*static_cast<std::shared_ptr<Graph> *>(data)), release);
    // The decoder's first stream goes to its own pad; further ones (an adaptive stream's
    // separate audio, say) each to a requested one. Linking may add decoded streams at once,
    // on this thread.
    GstPad *sinkPad = graph->decoderSinkUsed.exchange(true) ? gst_element_request_pad_simple(graph->decoder, "sink_%u")
                                                            : gst_element_get_static_pad(graph->decoder, "sink");
    if (!sinkPad || gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK)
        qWarning() << "Web stream: cannot pass the stream" << GST_PAD_NAME(pad) << "to the decoder";
    if (sinkPad)
        gst_object_unref(sinkPad);
}

void WebStreamHelper::Graph::decoded_pad_added_cb(GstElement *decoder, GstPad *pad, gpointer data)
{
    Q_UNUSED(decoder)
    // The decoder announces its requested sink pads here too.
    if (GST_PAD_IS_SRC(pad))
        from(data)->linkDecoded(pad);
}

void WebStreamHelper::Graph::linkDecoded(GstPad *pad)
{
    const GstStreamType type = stream_type(pad);
    std::lock_guard<std::mutex> lock(mutex);
    if ((type & GST_STREAM_TYPE_VIDEO) && !videoPad) {
        if (link_to(pad, videoEntry)) {
            videoPad = pad;
            qDebug() << "Web stream: picture linked from" << GST_PAD_NAME(pad);
            return;
        }
    } else if ((type & GST_STREAM_TYPE_AUDIO) && !audioPad) {
        // The sink comes with the sound: a stream without sound must not wait for it.
        if (!audioSinkAdded) {
            GstElement *sink = gst_element_factory_make(audioSinkName.constData(), "audiosink");
            audioSinkAdded = sink && add_running(pipeline, sink, volume);
            if (!audioSinkAdded)
                qWarning() << "Web stream: cannot start the audio sink" << audioSinkName;
        }
        if (audioSinkAdded && link_to(pad, audioEntry)) {
            audioPad = pad;
            qDebug() << "Web stream: sound linked from" << GST_PAD_NAME(pad);
            return;
        }
    }
    // Whatever else comes (a second picture, subtitles) is dropped, so that an unlinked
    // stream cannot stop the others.
    qDebug() << "Web stream: dropping the stream" << GST_PAD_NAME(pad) << "of type" << gst_stream_type_get_name(type);
    GstElement *discard = gst_element_factory_make("fakesink", nullptr);
    if (!discard)
        return;
    g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
    if (!add_running(pipeline, discard, nullptr) || !link_to(pad, discard))
        qWarning() << "Web stream: cannot drop the stream" << GST_PAD_NAME(pad);
}

void WebStreamHelper::Graph::decoded_pad_removed_cb(GstElement *decoder, GstPad *pad, gpointer data)
{
    Q_UNUSED(decoder)
    Graph *graph = from(data);
    std::lock_guard<std::mutex> lock(graph->mutex);
    if (pad == graph->videoPad)
        graph->videoPad = nullptr;
    if (pad == graph->audioPad)
        graph->audioPad = nullptr;
}

void WebStreamHelper::Graph::element_added_cb(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data)
{
    Q_UNUSED(bin)
    Q_UNUSED(subBin)
    // A playlist names further addresses; one that is not http or https must not get a
    // source (a file on this computer, say), whatever demuxer would make it.
    if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC
        || supportsWebProtocol(GST_URI_HANDLER(element)))
        return;
    gst_element_set_locked_state(element, TRUE);
    const QString text =
        QStringLiteral("refused a %1 source inside the web stream").arg(QString::fromUtf8(GST_ELEMENT_NAME(element)));
    qWarning() << "Web stream:" << text;
    post_failure(from(data)->pipeline, text);
}

WebStreamHelper::WebStreamHelper(const QUrl &url, int startTimeoutMs)
    : m_url(url)
    , m_startTimeoutMs(std::max(startTimeoutMs, minimumStartTimeoutMs))
{
    connect(&m_statsTimer, &QTimer::timeout, this, &WebStreamHelper::emitStatistics);
    connect(&m_startTimer, &QTimer::timeout, this, &WebStreamHelper::checkStart);
}

WebStreamHelper::~WebStreamHelper()
{
    releasePipeline();
}

GstElement *WebStreamHelper::createPipeline()
{
    qDebug() << "Creating web stream pipeline for" << m_url.toDisplayString();

    // An ordinary reference, as the other variants hold theirs.
    GstElement *pipeline = sinkFloating(gst_pipeline_new("webstream"));
    struct Part
    {
        const char *factory;
        const char *name;
        GstElement *element;
    };
    Part parts[] = {
        {"urisourcebin", "websource", nullptr}, {"decodebin3", "webdecoder", nullptr},
        {"queue", "videoqueue", nullptr},       {"videoconvert", nullptr, nullptr},
        {"glupload", nullptr, nullptr},         {"qmlglsink", "glsink", nullptr},
        {"queue", "audioqueue", nullptr},       {"audioconvert", nullptr, nullptr},
        {"audioresample", nullptr, nullptr},    {"volume", "volume", nullptr},
    };
    for (Part &part : parts) {
        part.element = gst_element_factory_make(part.factory, part.name);
        if (!part.element) {
            qWarning() << "Error creating pipeline: no element" << part.factory;
            gst_object_unref(pipeline);
            return nullptr;
        }
        gst_bin_add(GST_BIN(pipeline), part.element);
    }
    GstElement *source = parts[0].element;
    GstElement *sink = parts[5].element;
    if (!gst_element_link_many(parts[2].element, parts[3].element, parts[4].element, sink, nullptr)
        || !gst_element_link_many(parts[6].element, parts[7].element, parts[8].element, parts[9].element, nullptr)) {
        qWarning() << "Error creating pipeline: the web stream's branches do not link";
        gst_object_unref(pipeline);
        return nullptr;
    }
    // The address is a property value, never part of a description that is parsed.
    g_object_set(source, "uri", m_url.toEncoded().constData(), nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);

    m_graph = std::make_shared<Graph>();
    m_graph->pipeline = pipeline;
    m_graph->decoder = parts[1].element;
    m_graph->videoEntry = parts[2].element;
    m_graph->audioEntry = parts[6].element;
    m_graph->volume = parts[9].element;
    m_graph->audioSinkName = Platform::audioSinkName().toUtf8();
    const auto connectShared = [this](gpointer instance, const char *signal, GCallback callback) {
        g_signal_connect_data(instance, signal, callback, Graph::share(m_graph), Graph::release_closure,
                              GConnectFlags(0));
    };
    connectShared(pipeline, "deep-element-added", G_CALLBACK(Graph::element_added_cb));
    connectShared(source, "pad-added", G_CALLBACK(Graph::source_pad_added_cb));
    connectShared(m_graph->decoder, "pad-added", G_CALLBACK(Graph::decoded_pad_added_cb));
    connectShared(m_graph->decoder, "pad-removed", G_CALLBACK(Graph::decoded_pad_removed_cb));
    if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, Graph::end_of_stream_cb, Graph::share(m_graph),
                          Graph::release);
        gst_object_unref(pad);
    }

    if (m_muted)
        applyMute(pipeline, m_muted);
    reportFirstAudioBuffer(pipeline);
    m_statsTimer.start(statisticsIntervalMs);
    m_startTimer.start(startCheckMs);
    return pipeline;
}

void WebStreamHelper::emitStatistics()
{
    if (!m_pipeline)
        return;
    emit update(0, 0, ulong(quint32(m_graph->bytes.load(std::memory_order_relaxed))), 0);
}

void WebStreamHelper::checkStart()
{
    if (!m_pipeline)
        return;
    GstElement *pipeline = m_pipeline.get();
    GstState state = GST_STATE_NULL;
    gst_element_get_state(pipeline, &state, nullptr, 0);
    GST_OBJECT_LOCK(pipeline);
    const bool asked = GST_STATE_TARGET(pipeline) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(pipeline);
    // Once it plays, a stall shows as missing pictures, which the manager watches.
    if (state == GST_STATE_PLAYING) {
        m_startTimer.stop();
        return;
    }
    if (!asked) {
        m_sinceAsked.invalidate();
        return;
    }
    if (!m_sinceAsked.isValid())
        m_sinceAsked.start();
    if (m_sinceAsked.elapsed() >= m_startTimeoutMs) {
        m_startTimer.stop();
        const QString text = QStringLiteral("the web stream did not start within %1 s").arg(m_startTimeoutMs / 1000.0);
        qWarning() << "Web stream:" << text;
        post_failure(pipeline, text);
    }
}

quint64 WebStreamHelper::bytesReceived() const
{
    return m_graph ? m_graph->bytes.load(std::memory_order_relaxed) : 0;
}

quint64 WebStreamHelper::packetsReceived() const
{
    return m_graph ? m_graph->buffers.load(std::memory_order_relaxed) : 0;
}

void WebStreamHelper::aboutToRelease()
{
    m_statsTimer.stop();
    m_startTimer.stop();
}

#include "pipelines/webstreamhelper.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/hostportsettings.h"
#include "core/pipelinereaper.h"
#include "pipelines/certificatecheck.h"
#include "pipelines/elementcreationwatch.h"
#include "pipelines/weburiguard.h"
#include "platform/platform.h"

namespace {
const int statisticsIntervalMs = 1000;
const int startCheckMs = 250;
// A web stream needs its playlist and a first segment before it can play.
const int minimumStartTimeoutMs = 10000;
// What one download inside the web stream may bring, unpacked: a playlist or manifest, and
// a media segment. Beyond it the source is refused: a server that sends without end (or a
// small body that unpacks to gigabytes) must not fill the memory.
const quint64 playlistLimitBytes = 8 << 20;
const quint64 segmentLimitBytes = 64 << 20;

// The second generation of adaptive demuxers in this GStreamer reads every download whole
// into memory and cannot stop while a body is still coming: a segment that never ends
// takes all the memory and holds up the pipeline's stop for as long as the server sends.
// The first generation fetches through source elements in the pipeline, which stop when
// asked and which the bounds below can watch, whatever the environment ranks first. Only
// the first decodebin generation (in uridecodebin) takes those demuxers.
void preferStoppableDemuxers()
{
    static const bool done = []() {
        GstRegistry *registry = gst_registry_get();
        for (const char *name : {"hlsdemux2", "dashdemux2", "mssdemux2"}) {
            if (const GstObjectRef<GstPluginFeature> feature {gst_registry_lookup_feature(registry, name)})
                gst_plugin_feature_set_rank(feature.get(), GST_RANK_NONE);
        }
        for (const char *name : {"hlsdemux", "dashdemux", "mssdemux"}) {
            const GstObjectRef<GstPluginFeature> feature {gst_registry_lookup_feature(registry, name)};
            if (feature && gst_plugin_feature_get_rank(feature.get()) < GST_RANK_PRIMARY)
                gst_plugin_feature_set_rank(feature.get(), GST_RANK_PRIMARY);
        }
        return true;
    }();
    Q_UNUSED(done)
}

GQuark budgetQuark()
{
    static const GQuark quark = g_quark_from_static_string("tamso-web-budget");
    return quark;
}

bool isAdaptiveDemuxer(GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    const gchar *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && strstr(klass, "Demuxer/Adaptive");
}

// A source inside an adaptive demuxer fetches segments; the pipeline's own fetches the
// playlist, or the whole of a progressive file.
bool insideAdaptiveDemuxer(GstElement *element)
{
    GstObjectRef<GstObject> parent(gst_object_get_parent(GST_OBJECT(element)));
    while (parent) {
        if (GST_IS_ELEMENT(parent.get()) && isAdaptiveDemuxer(GST_ELEMENT(parent.get())))
            return true;
        parent.reset(gst_object_get_parent(parent.get()));
    }
    return false;
}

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
    const GErrorRef error(g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, text.toUtf8().constData()));
    gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error.get(), nullptr));
}

GstStreamType stream_type(GstPad *pad)
{
    if (const GstObjectRef<GstStream> stream {gst_pad_get_stream(pad)})
        return gst_stream_get_stream_type(stream.get());
    const GstCapsRef caps(gst_pad_query_caps(pad, nullptr));
    if (!caps || gst_caps_get_size(caps.get()) == 0)
        return GST_STREAM_TYPE_UNKNOWN;
    const QByteArray name(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)));
    if (name.startsWith("video/"))
        return GST_STREAM_TYPE_VIDEO;
    if (name.startsWith("audio/"))
        return GST_STREAM_TYPE_AUDIO;
    return GST_STREAM_TYPE_UNKNOWN;
}

bool link_to(GstPad *pad, GstElement *entry)
{
    const GstObjectRef<GstPad> sinkPad(gst_element_get_static_pad(entry, "sink"));
    return sinkPad && gst_pad_link(pad, sinkPad.get()) == GST_PAD_LINK_OK;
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
    GstElement *videoEntry = nullptr;
    GstElement *audioEntry = nullptr;
    GstElement *volume = nullptr;
    QByteArray audioSinkName;
    // Every web source checks certificates through it, so a refused one is named.
    GObjectRef<GTlsDatabase> certificates;
    // Guards the links made as the decoded streams appear.
    std::mutex mutex;
    GstPad *videoPad = nullptr;
    GstPad *audioPad = nullptr;
    bool audioSinkAdded = false;
    // Bytes as the web sources fetch them, before demuxing and decoding.
    std::atomic<quint64> bytes {0};
    std::atomic<quint64> buffers {0};
    std::atomic<bool> ended {false};

    static gpointer share(const std::shared_ptr<Graph> &graph) { return new std::shared_ptr<Graph>(graph); }
    static Graph *from(gpointer data) { return static_cast<std::shared_ptr<Graph> *>(data)->get(); }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Graph> *>(data); }
    static void release_closure(gpointer data, GClosure *) { release(data); }

    // One download's bytes against its limit; each bounded pad has one, and a web source
    // finds its own through `budgetQuark`.
    struct Budget
    {
        std::shared_ptr<Graph> graph;
        std::atomic<quint64> limit {0};
        std::atomic<const char *> what {""};
        std::atomic<quint64> taken {0};
        std::atomic<bool> refused {false};
        // What the sources fetch counts towards the statistics; the demuxer's input is
        // counted where its source fetched it.
        bool counted = false;
    };
    static Budget *bound(const std::shared_ptr<Graph> &graph, GstElement *element, const char *padName, quint64 limit,
                         const char *what);
    static void element_created(GstElement *element);

    // The web stream that the sources being created now belong to.
    struct Current
    {
        std::mutex mutex;
        std::weak_ptr<Graph> graph;
    };
    // Never freed: streaming threads of a pipeline still stopping may ask at the very end.
    static Current &current();

    static GstPadProbeReturn bound_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn end_of_stream_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static void decoded_pad_added_cb(GstElement *decoder, GstPad *pad, gpointer data);
    static void decoded_pad_removed_cb(GstElement *decoder, GstPad *pad, gpointer data);
    static void element_added_cb(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);

    void linkDecoded(GstPad *pad);
};

WebStreamHelper::Graph::Current &WebStreamHelper::Graph::current()
{
    static Current *current = new Current;
    return *current;
}

WebStreamHelper::Graph::Budget *WebStreamHelper::Graph::bound(const std::shared_ptr<Graph> &graph, GstElement *element,
                                                              const char *padName, quint64 limit, const char *what)
{
    const GstObjectRef<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (!pad) {
        qWarning() << "Web stream: cannot watch what" << GST_ELEMENT_NAME(element) << "brings";
        return nullptr;
    }
    auto *budget = new Budget;
    budget->graph = graph;
    budget->limit = limit;
    budget->what = what;
    gst_pad_add_probe(pad.get(),
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST
                                      | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      bound_bytes_cb, budget, [](gpointer data) { delete static_cast<Budget *>(data); });
    return budget;
}

// Every web source starts with the bound of a playlist: an adaptive demuxer fetches its
// further playlists and keys through sources it keeps to itself. Those that join the
// pipeline get the bound of what they fetch there.
void WebStreamHelper::Graph::element_created(GstElement *element)
{
    if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC
        || !supportsWebProtocol(GST_URI_HANDLER(element)))
        return;
    std::shared_ptr<Graph> graph;
    {
        std::lock_guard<std::mutex> lock(current().mutex);
        graph = current().graph.lock();
    }
    if (graph && graph->certificates && g_object_class_find_property(G_OBJECT_GET_CLASS(element), "tls-database"))
        g_object_set(element, "tls-database", graph->certificates.get(), nullptr);
    if (Budget *budget = bound(graph, element, "src", playlistLimitBytes, "a playlist or key")) {
        budget->counted = true;
        g_object_set_qdata(G_OBJECT(element), budgetQuark(), budget);
    }
}

GstPadProbeReturn WebStreamHelper::Graph::bound_bytes_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *budget = static_cast<Budget *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        // A source that is used again for the next segment starts it with a new stream.
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START)
            budget->taken = 0;
        return GST_PAD_PROBE_OK;
    }
    quint64 size = 0;
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        size = gst_buffer_get_size(buffer);
    else if (GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
        size = gst_buffer_list_calculate_size(list);
    if (budget->counted && budget->graph) {
        budget->graph->bytes.fetch_add(size, std::memory_order_relaxed);
        budget->graph->buffers.fetch_add(1, std::memory_order_relaxed);
    }
    if (budget->taken.fetch_add(size) + size <= budget->limit)
        return GST_PAD_PROBE_OK;
    if (!budget->refused.exchange(true)) {
        const QString text = QStringLiteral("refused %1 larger than %2 MiB from %3")
                                 .arg(QString::fromUtf8(budget->what.load()))
                                 .arg(budget->limit >> 20)
                                 .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_PAD_PARENT(pad))));
        qWarning() << "Web stream:" << text;
        if (budget->graph)
            post_failure(budget->graph->pipeline, text);
    }
    // Nothing more of it is kept; the failover stops the download.
    return GST_PAD_PROBE_DROP;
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

void WebStreamHelper::Graph::decoded_pad_added_cb(GstElement *decoder, GstPad *pad, gpointer data)
{
    Q_UNUSED(decoder)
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
    Graph *graph = from(data);
    // The first playlist or manifest reaches the demuxer whole before it is read.
    if (isAdaptiveDemuxer(element)) {
        bound(*static_cast<std::shared_ptr<Graph> *>(data), element, "sink", playlistLimitBytes, "a playlist");
        return;
    }
    if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != GST_URI_SRC)
        return;
    if (supportsWebProtocol(GST_URI_HANDLER(element))) {
        auto *budget = static_cast<Budget *>(g_object_get_qdata(G_OBJECT(element), budgetQuark()));
        if (!budget)
            return;
        if (insideAdaptiveDemuxer(element)) {
            budget->what = "a segment";
            budget->limit = segmentLimitBytes;
        } else {
            // The pipeline's own source: a progressive file may be of any length, and a
            // playlist is bounded where the demuxer takes it.
            budget->limit = std::numeric_limits<quint64>::max();
        }
        return;
    }
    // A playlist names further addresses; one that is not http or https must not get a
    // source (a file on this computer, say), whatever demuxer would make it.
    gst_element_set_locked_state(element, TRUE);
    const QString text =
        QStringLiteral("refused a %1 source inside the web stream").arg(QString::fromUtf8(GST_ELEMENT_NAME(element)));
    qWarning() << "Web stream:" << text;
    post_failure(graph->pipeline, text);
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
    // A query may carry a viewer's token: never in the log.
    qInfo() << "Creating web stream pipeline for" << m_url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);

    preferStoppableDemuxers();
    ElementCreationWatch::install(Graph::element_created);
    WebUriGuard::install();
    // An ordinary reference, as the other variants hold theirs.
    GstPipelineRef owned(sinkFloating(gst_pipeline_new("webstream")));
    GstElement *pipeline = owned.get();
    struct Part
    {
        const char *factory;
        const char *name;
        GstElement *element;
    };
    Part parts[] = {
        {"uridecodebin", "webdecoder", nullptr}, {"queue", "videoqueue", nullptr},
        {"videoconvert", nullptr, nullptr},      {"glupload", nullptr, nullptr},
        {"qmlglsink", "glsink", nullptr},        {"queue", "audioqueue", nullptr},
        {"audioconvert", nullptr, nullptr},      {"audioresample", nullptr, nullptr},
        {"volume", "volume", nullptr},
    };
    for (Part &part : parts) {
        part.element = gst_element_factory_make(part.factory, part.name);
        if (!part.element) {
            qWarning() << "Error creating pipeline: no element" << part.factory;
            return nullptr;
        }
        gst_bin_add(GST_BIN(pipeline), part.element);
    }
    GstElement *decoder = parts[0].element;
    GstElement *sink = parts[4].element;
    if (!gst_element_link_many(parts[1].element, parts[2].element, parts[3].element, sink, nullptr)
        || !gst_element_link_many(parts[5].element, parts[6].element, parts[7].element, parts[8].element, nullptr)) {
        qWarning() << "Error creating pipeline: the web stream's branches do not link";
        return nullptr;
    }
    // The address is a property value, never part of a description that is parsed.
    g_object_set(decoder, "uri", m_url.toEncoded().constData(), nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);

    m_graph = std::make_shared<Graph>();
    m_graph->pipeline = pipeline;
    m_graph->videoEntry = parts[1].element;
    m_graph->audioEntry = parts[5].element;
    m_graph->volume = parts[8].element;
    m_graph->audioSinkName = Platform::audioSinkName().toUtf8();
    m_graph->certificates = CertificateCheck::create(pipeline);
    {
        std::lock_guard<std::mutex> lock(Graph::current().mutex);
        Graph::current().graph = m_graph;
    }
    const auto connectShared = [this](gpointer instance, const char *signal, GCallback callback) {
        g_signal_connect_data(instance, signal, callback, Graph::share(m_graph), Graph::release_closure,
                              GConnectFlags(0));
    };
    connectShared(pipeline, "deep-element-added", G_CALLBACK(Graph::element_added_cb));
    connectShared(decoder, "pad-added", G_CALLBACK(Graph::decoded_pad_added_cb));
    connectShared(decoder, "pad-removed", G_CALLBACK(Graph::decoded_pad_removed_cb));
    if (const GstObjectRef<GstPad> pad {gst_element_get_static_pad(sink, "sink")})
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, Graph::end_of_stream_cb,
                          Graph::share(m_graph), Graph::release);

    if (m_muted)
        applyMute(pipeline, m_muted);
    reportFirstAudioBuffer(pipeline);
    m_statsTimer.start(statisticsIntervalMs);
    m_startTimer.start(startCheckMs);
    return owned.release();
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
    // A web server decides how long a stop can take: never the window's thread. What is
    // left for the release below is an empty holder.
    PipelineReaper::stop(std::move(m_pipeline), "web stream");
}

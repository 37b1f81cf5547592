#include "pipelines/buscallback.h"

#include <QDebug>
#include <QRegularExpression>

#include <cstring>

#include "core/elementnames.h"
#include "diagnostics/repeatcounter.h"
#include "diagnostics/startuptimeline.h"
#include "pipelines/buswatch.h"
#include "pipelines/errorcause.h"
#include "core/gstref.h"
#include "pipelines/pipelinemanager.h"

namespace {
QString sourceName(GstMessage *message)
{
    const Borrowed<GstObject> source = GST_MESSAGE_SRC(message);
    return QString::fromUtf8(source ? GST_OBJECT_NAME(source) : "(NULL)");
}

// The sound card or sound server: without it the picture can still play.
bool fromAudioSink(GstMessage *message)
{
    const Borrowed<GstObject> source = GST_MESSAGE_SRC(message);
    if (!source || !GST_IS_ELEMENT(source))
        return false;
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(GST_ELEMENT(source));
    const char *klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && strstr(klass, "Sink") && strstr(klass, "Audio");
}

// GStreamer's texts name the addresses they fetched; a query may hold a viewer's token.
QString withoutQueries(QString text)
{
    static const QRegularExpression query(QStringLiteral("(https?://[^\\s?#]*)[?#][^\\s,]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    return text.replace(query, QStringLiteral("\\1"));
}

void logProblem(GstMessage *message, bool isError)
{
    GErrorRef error;
    GCharRef debug;
    if (isError)
        gst_message_parse_error(message, outRef(error), outRef(debug));
    else
        gst_message_parse_warning(message, outRef(error), outRef(debug));
    const Borrowed<GstObject> source = GST_MESSAGE_SRC(message);
    const GCharRef path(source ? gst_object_get_path_string(source) : nullptr);
    if (fromAudioSink(message)) {
        // One line with its debug text: a bare debug line on standard error tells nobody what failed.
        qWarning().noquote() << (isError ? "ERROR" : "WARNING") << "from element" << path.get()
                             << "(no sound):" << QString::fromUtf8(error ? error->message : "")
                             << "(" + withoutQueries(QString::fromUtf8(debug.get())) + ")";
        return;
    }
    const QString text = withoutQueries(QString::fromUtf8(error ? error->message : ""));
    // Each bad datagram on the port makes a warning: the first of a kind is logged, the rest counted.
    // The kind leaves out the numbers GStreamer gives names, so it outlives rebuilds of the pipeline.
    static RepeatCounter repeatedWarnings;
    static const QRegularExpression instanceNumbers(QStringLiteral("[0-9]+"));
    const bool logged = isError
        || repeatedWarnings.admit(
            QStringLiteral("%1 %2 %3")
                .arg(QString::fromUtf8(path.get()).remove(instanceNumbers),
                     QString::fromUtf8(error ? g_quark_to_string(error->domain) : ""))
                .arg(error ? error->code : 0),
            QStringLiteral("WARNING from element %1: %2").arg(QString::fromUtf8(path.get()), text));
    if (isError)
        qCritical() << "ERROR from element " << path.get() << ": " << text;
    else if (logged)
        qWarning() << "WARNING from element " << path.get() << ": " << text;
    if (debug && logged)
        qCritical() << "Additional debug info: " << withoutQueries(QString::fromUtf8(debug.get()));
}
// What the user may be told about an error: the element's name and GStreamer's message.
QString errorReason(GstMessage *message)
{
    GErrorRef error;
    gst_message_parse_error(message, outRef(error), nullptr);
    return QStringLiteral("%1: %2").arg(sourceName(message),
                                        withoutQueries(QString::fromUtf8(error ? error->message : "")));
}
// A receiving socket that cannot be set up (joining the group fails without a multicast route)
// is the network's doing, not the stream's.
bool isNoRoute(GstMessage *message)
{
    GErrorRef error;
    gst_message_parse_error(message, outRef(error), nullptr);
    const Borrowed<GstObject> source = GST_MESSAGE_SRC(message);
    const Borrowed<GstElementFactory> factory = source && GST_IS_ELEMENT(source)
        ? gst_element_get_factory(GST_ELEMENT(source))
        : nullptr;
    const bool receiving = factory && g_strcmp0(GST_OBJECT_NAME(factory), "udpsrc") == 0;
    return receiving && error && error->domain == GST_RESOURCE_ERROR;
}
} // namespace

gboolean busCallback(GstBus *bus, GstMessage *message, gpointer data)
{
    if (!bus || !message || !data)
        return FALSE;
    auto *watch = static_cast<BusWatch *>(data);

    // Held for the whole message: the GUI thread cannot detach the watch, and so
    // cannot delete the variant, while a message is being handled.
    std::lock_guard<std::mutex> lock(watch->m_mutex);
    PipelineManager *manager = watch->m_manager;
    if (!manager || !watch->m_pipeline)
        return FALSE;

    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        logProblem(message, true);
        // The graph as it failed, for a developer who set GST_DEBUG_DUMP_DOT_DIR before the start
        // (GStreamer reads it in gst_init): <time>-tamso-error.dot there. Without it, nothing.
        GST_DEBUG_BIN_TO_DOT_FILE_WITH_TS(GST_BIN(watch->m_pipeline), GST_DEBUG_GRAPH_SHOW_ALL, "tamso-error");
        // An error stops the pipeline for good: the source counts as failed.
        const QString reason = errorReason(message);
        qInfo() << "busCallback() - error from " << sourceName(message) << ". Try failover...";
        manager->reportFailure(manager->currentAttempt(), PipelineManager::Failure::Error, reason, isNoRoute(message),
                               ErrorCause::of(message));
        break;
    }
    case GST_MESSAGE_WARNING:
        logProblem(message, false);
        if (fromAudioSink(message))
            manager->reportNoSound();
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(watch->m_pipeline)) {
            GstState oldState = GST_STATE_VOID_PENDING;
            GstState newState = GST_STATE_VOID_PENDING;
            gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
            qDebug() << "busCallback(): got STATE_CHANGED " << gst_element_state_get_name(oldState) << "-"
                     << gst_element_state_get_name(newState) << " from " << sourceName(message);
            if (newState == GST_STATE_PLAYING)
                StartupTimeline::mark(StartupTimeline::Mark::PipelinePlaying);
        }
        break;
    case GST_MESSAGE_ELEMENT: {
        const QString name = sourceName(message);
        if (name == QLatin1String(ElementNames::videoSource) || name == QLatin1String(ElementNames::audioSource)) {
            qInfo() << "busCallback() - element " << name << " timed out. Try failover...";
            // Queued to the GUI thread. The attempt cannot change meanwhile: the watch is
            // detached, under the lock held here, before the next pipeline is counted.
            manager->reportFailure(manager->currentAttempt(), PipelineManager::Failure::Silence,
                                   QStringLiteral("no packet within the time-out"));
        }
        break;
    }
    default:
        break;
    }
    return TRUE;
}

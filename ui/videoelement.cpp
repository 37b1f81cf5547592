/*
 * Joins a GStreamer pipeline to a video item loaded from QML and asks for PLAYING once that item
 * has been through a scene graph sync. setPipeline() takes a reference and emits pipelineChanged;
 * the slot behind it creates the item, hands it to the sink and either starts the pipeline or
 * leaves that to onBeforeSynchronizing(). m_syncConnection stands for the pending start, and
 * dropping the pipeline cancels it.
 */
#include "ui/videoelement.h"

#include <QDebug>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "core/elementnames.h"
#include "diagnostics/startuptimeline.h"

VideoElement::VideoElement()
    : QQuickItem(nullptr)
{
    qDebug() << "Instantiating VideoElement";
    connect(this, &VideoElement::pipelineChanged, this, &VideoElement::onPipelineChanged);
    qDebug() << "Done instantiating VideoElement";
}

// The sink was given a plain pointer to the item, so the element lets go of the pipeline before it
// lets go of the item.
VideoElement::~VideoElement()
{
    dropPipeline();
    m_videoItem.reset();
}

// Swaps the held pipeline for another. Handing in the one already held changes nothing and keeps
// its pending start; null just drops the current one.
void VideoElement::holdPipeline(GstElement *pipeline)
{
    if (pipeline == m_gstPipeline.get())
        return;
    // The new reference is taken before the old pipeline is dropped, so the new one cannot vanish
    // in between.
    GstObjectRef<GstElement> held(pipeline ? GST_ELEMENT(gst_object_ref(pipeline)) : nullptr);
    dropPipeline();
    m_gstPipeline = std::move(held);
}

// Cancels the pending start and gives up the reference. It does not change the pipeline's state;
// stopping it is left to others.
void VideoElement::dropPipeline()
{
    QObject::disconnect(m_syncConnection);
    m_syncConnection = QMetaObject::Connection();
    m_gstPipeline.reset();
}

// Null is ignored and the current pipeline stays; releasePipeline() is the way to let go of it.
// Passing the same pipeline again still emits the signal, so the hand-over to the sink runs once
// more.
void VideoElement::setPipeline(GstElement *pipeline)
{
    qDebug() << "Inside setPipeline";
    if (!pipeline) {
        qDebug() << "New pipeline is null, skipping set";
        return;
    }
    qDebug() << "New pipeline is not NULL, proceeding";
    if (pipeline != m_gstPipeline.get()) {
        qDebug() << "Updating pipeline";
        holdPipeline(pipeline);
    }
    emit pipelineChanged();
    qDebug() << "Emitted pipelineChange event";
}

void VideoElement::releasePipeline(GstElement *pipeline)
{
    // Acts only on the pipeline held now, so a late release of an earlier one leaves its successor
    // alone.
    if (pipeline && pipeline == m_gstPipeline.get()) {
        qDebug() << "Releasing the pipeline";
        dropPipeline();
    }
}

void VideoElement::onPipelineChanged()
{
    qDebug() << "Got a signal from the pipeline changing";
    if (!m_gstPipeline) {
        qDebug() << "Pipeline is null, not connecting it";
        return;
    }
    qDebug() << "Calling setupGstPipelineAndConnect";
    setupGstPipelineAndConnect(window(), m_gstPipeline.get());
    qDebug() << "Done calling setupGstPipelineAndConnect";
}

void VideoElement::setupGstPipelineAndConnect(QQuickWindow *window, GstElement *pipeline)
{
    qDebug() << "Inside setupGstPipelineAndConnect";
    // Does nothing when the call comes through setPipeline(), which already holds this pipeline.
    holdPipeline(pipeline);
    if (!m_gstPipeline) {
        qWarning() << "m_gstPipeline is not set, fatal error";
        qDebug() << "Done with setupGstPipelineAndConnect";
        return;
    }

    // Has to come before the sink is set up, as the sink receives the item's pointer below.
    createVideoItem();

    qDebug() << "Calling gst_bin_get_by_name " << static_cast<void *>(m_gstPipeline.get());
    // The lookup returns a reference that the caller owns, hence the GstObjectRef.
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(m_gstPipeline.get()), ElementNames::videoSink));
    if (!sink) {
        qWarning() << "Unable to get gstSink";
    } else {
        qDebug() << "Got gstSink successfully";
        qDebug() << "Calling createVideoItem";
        g_object_set(sink.get(), "widget", static_cast<gpointer>(m_videoItem.data()), nullptr);
    }
    qDebug() << "Done with createVideoItem";

    // One pending restart per element: a new hand-over replaces the earlier request.
    QObject::disconnect(m_syncConnection);
    m_syncConnection = QMetaObject::Connection();
    // Under the threaded render loop the signal comes from the render thread while this element
    // lives on the GUI thread, so the default connection queues the slot there.
    if (window)
        m_syncConnection = connect(window, &QQuickWindow::beforeSynchronizing, this,
                                   &VideoElement::onBeforeSynchronizing);

    // Asked earlier, the sink fails with "Could not initialize window system"; the sync
    // handler asks then.
    if (!window || m_videoItemSynced) {
        StartupTimeline::mark(StartupTimeline::Mark::PlayRequested);
        gst_element_set_state(m_gstPipeline.get(), GST_STATE_PLAYING);
    }
    qDebug() << "Connecting beforeSynchronizing to gstElementPlayer";
    qDebug() << "Done with setupGstPipelineAndConnect";
}

// Loads the item once and reuses it for later pipelines. The created flag is set only at the end,
// so after a failure the next hand-over tries again.
void VideoElement::createVideoItem()
{
    if (m_videoItemCreated)
        return;
    qDebug() << "Creating video item";

    QQmlEngine *engine = qmlEngine(this);
    if (!engine) {
        qWarning() << "No qml engine to load visualization.";
        return;
    }

    qDebug() << "Instantiating QQmlComponent";
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/GstVideo.qml")), this);

    qDebug() << "Resetting qt quick item";
    QObject *object = component.create(engine->rootContext());
    QQuickItem *item = qobject_cast<QQuickItem *>(object);
    // A root object that is not a QQuickItem would have no owner after this point, so it is
    // deleted here.
    if (object && !item)
        delete object;
    m_videoItem.reset(item);
    if (!m_videoItem) {
        qWarning() << "Failed to load QML component.";
        qWarning() << "Component status:" << component.status();
        if (component.isError())
            qWarning() << "Error list:" << component.errors();
        return;
    }

    qDebug() << "Created video item from GstVideo.qml";
    // This makes the item part of the scene but does not pass ownership, which stays with
    // m_videoItem.
    m_videoItem->setParentItem(this);
    // Anchors are a grouped property of the item, so fill has to be set on the object behind it.
    QObject *anchors = m_videoItem->property("anchors").value<QObject *>();
    if (anchors) {
        anchors->setProperty("fill", QVariant::fromValue(this));
        qDebug() << "Video item fills " << anchors->property("fill");
    }
    m_videoItemCreated = true;
}

// Runs once per request: it removes its own connection, then starts the pipeline. Without a window
// it returns before that, and the request stays pending.
void VideoElement::onBeforeSynchronizing()
{
    if (!window()) {
        qDebug() << "Window() could not be retrieved";
        return;
    }
    qDebug() << "Disconnecting beforeSynchronizing";
    // Only this element's own request; other receivers of the signal stay connected.
    QObject::disconnect(m_syncConnection);
    m_syncConnection = QMetaObject::Connection();
    // A sync counts only if the item already existed. From then on a new pipeline can be started
    // straight from the hand-over.
    m_videoItemSynced = m_videoItemCreated;
    // A call already queued can still arrive after dropPipeline() has disconnected the signal.
    if (!m_gstPipeline)
        return;
    qDebug() << "Calling gst_element_set_state to set GST_STATE_PLAYING:" << static_cast<void *>(m_gstPipeline.get());
    StartupTimeline::mark(StartupTimeline::Mark::PlayRequested);
    gst_element_set_state(m_gstPipeline.get(), GST_STATE_PLAYING);
    qDebug() << "Set pipeline state inside videoelement to GST_STATE_PLAYING, finished";
}

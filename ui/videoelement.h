#pragma once

#include <QMetaObject>
#include <QQuickItem>
#include <QSharedPointer>

#include <gst/gst.h>

#include <memory>

#include "core/gstref.h"
#include "ui/framepacer.h"

// The item that shows the decoded picture: hosts the GStreamer Qt sink's video item.
// QQuickItem is already a QQmlParserStatus; naming it again would make the base ambiguous.
class VideoElement : public QQuickItem
{
    Q_OBJECT

public:
    VideoElement();
    ~VideoElement() override;

    void setPipeline(GstElement *pipeline);
    // The owner is about to free `pipeline`: forget it and the pending PLAYING request.
    void releasePipeline(GstElement *pipeline);
    void setupGstPipelineAndConnect(QQuickWindow *window, GstElement *pipeline);
    void createVideoItem();
    void onBeforeSynchronizing();

signals:
    void descriptionChanged();
    void pipelineChanged();

private:
    void onPipelineChanged();
    void holdPipeline(GstElement *pipeline);
    void dropPipeline();

    QSharedPointer<QQuickItem> m_videoItem;
    // The element holds its own reference while it uses the pipeline, so a late
    // scene-graph sync can never reach a freed one.
    GstObjectRef<GstElement> m_gstPipeline;
    bool m_videoItemCreated = false;
    // The sink can start only once the scene graph has set the video item up, which the
    // window's first sync after the item's creation does.
    bool m_videoItemSynced = false;
    QMetaObject::Connection m_syncConnection;
    // Paces the frames of the pipeline held; goes with it.
    std::shared_ptr<FramePacer> m_pacer;
    QMetaObject::Connection m_pacerConnection;
};

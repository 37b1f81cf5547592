#pragma once

#include <QQuickItem>
#include <QSharedPointer>

#include <gst/gst.h>

// The item that shows the decoded picture: hosts the GStreamer Qt sink's video item.
// QQuickItem is already a QQmlParserStatus; naming it again would make the base ambiguous.
class VideoElement : public QQuickItem
{
    Q_OBJECT

public:
    VideoElement();
    ~VideoElement() override;

    void setPipeline(GstElement *pipeline);

signals:
    void descriptionChanged();
    void pipelineChanged();

private:
    QSharedPointer<QQuickItem> m_videoItem;
    GstElement *m_gstPipeline = nullptr;
    bool m_videoItemCreated = false;
};

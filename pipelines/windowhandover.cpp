/*
 * Hands the current pipeline to the scene's video element, or arranges another look while there is
 * none. attach has to come first, since show does nothing until it has run; offer then either
 * shows a pipeline or starts a timer whose signal asks for the next round. Scene and element are
 * held through QPointer, so either may go before this object does.
 */
#include "pipelines/windowhandover.h"

#include <QDebug>
#include <QTimer>

#include "ui/videoelement.h"

WindowHandOver::WindowHandOver(int retryDelayMs, QObject *parent)
    : QObject(parent)
    , m_retryDelayMs(retryDelayMs)
{
}

bool WindowHandOver::attach(QObject *root, const QUrl &url)
{
    // Set even when the element is missing: show then passes its first check and logs the null
    // element.
    m_ready = true;
    qDebug() << "PipelineManager::qmlObjectCreated: " << url << "/" << root;
    m_root = root;
    m_url = url;
    m_videoElement = root ? root->findChild<VideoElement *>(QStringLiteral("videoel")) : nullptr;
    qDebug() << "Video element pointer is: " << m_videoElement.data();
    if (!m_videoElement)
        qCritical() << "PipelineManager::qmlObjectCreated: cannot find videoElement";
    return m_videoElement;
}

void WindowHandOver::show(Borrowed<GstElement> pipeline)
{
    if (!m_ready) {
        qDebug() << "QML is not ready, waiting on pipeline setup";
        return;
    }
    qDebug() << "QML is ready, attempting to setup pipeline inside QML";
    if (m_videoElement && pipeline)
        m_videoElement->setPipeline(pipeline);
    else
        qDebug() << "Error: video element is NULL or helper is NULL" << m_videoElement.data() << pipeline;
}

void WindowHandOver::release(Borrowed<GstElement> pipeline)
{
    if (m_videoElement)
        m_videoElement->releasePipeline(pipeline);
}

void WindowHandOver::offer(Borrowed<GstElement> pipeline, bool walking)
{
    if (pipeline) {
        show(pipeline);
        return;
    }
    if (walking) {
        qDebug() << "Pipeline is not ready, the walk over the sources goes on";
        return;
    }
    const bool usingNativePlayer = m_root && m_root->property("usingNativePlayer").toBool();
    qDebug() << "Using native player:" << usingNativePlayer;
    // The count rises as a timer fires and is never reset, so the limit covers this object's whole
    // life.
    if (usingNativePlayer || m_retryCount >= kRetryLimit)
        return;
    qDebug() << "Pipeline is not ready, retrying in one second";
    // With `this` as context the call is dropped if this object goes first; `root` copies a
    // QPointer, so a scene destroyed meanwhile reads as null and no signal is sent.
    QTimer::singleShot(m_retryDelayMs, this, [this, root = m_root, url = m_url]() {
        ++m_retryCount;
        if (root)
            emit retry(root, url);
    });
}

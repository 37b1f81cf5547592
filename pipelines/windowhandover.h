#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "core/gstref.h"

class VideoElement;

// The window's end of the pipelines: finds the scene's VideoElement ("videoel") and hands it
// each pipeline. A scene that came before any pipeline is looked at again each second, a
// limited number of times, unless it plays the native player.
class WindowHandOver : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryLimit = 20;

    explicit WindowHandOver(int retryDelayMs = 1000, QObject *parent = nullptr);

    // The scene exists: false when it holds no video element.
    bool attach(QObject *root, const QUrl &url);
    // The window shows `pipeline` once its scene exists.
    void show(Borrowed<GstElement> pipeline);
    // The owner is about to free `pipeline`.
    void release(Borrowed<GstElement> pipeline);
    // Once the scene was attached: shows `pipeline`, or without one looks at the scene again
    // later (`retry`), unless the walk over the sources goes on by itself (`walking`), the
    // window plays the native player or the retries ran out.
    void offer(Borrowed<GstElement> pipeline, bool walking);

signals:
    // Time to look at the scene again.
    void retry(QObject *root, QUrl url);

private:
    int m_retryDelayMs;
    int m_retryCount = 0;
    bool m_ready = false;
    QPointer<QObject> m_root;
    QUrl m_url;
    // The scene owns the element; it may go before the pipelines do.
    QPointer<VideoElement> m_videoElement;
};

#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

#include <gst/gst.h>

#include "core/gstref.h"

// Watches one pipeline for decoded pictures. The receiving source's time-out sees only
// packets; a stream can keep sending while nothing reaches the screen (video the decoder
// cannot use, video that stopped while the audio goes on). Pictures are counted at the
// sink "glsink", packets at "udpvideo", on streaming threads; the checks run here. A stream
// with sound and no video lives by its sound, counted where it leaves "volume".
class PictureWatchdog : public QObject
{
    Q_OBJECT

public:
    // `pipeline` is borrowed and must outlive the watchdog.
    PictureWatchdog(GstElement *pipeline, int timeoutMs, QObject *parent = nullptr);
    ~PictureWatchdog() override;

    int timeoutMs() const { return m_timeoutMs; }

    // Running totals since the watch began, for the reception records; any thread.
    quint64 pictures() const { return m_counts->pictures.load(std::memory_order_relaxed); }
    quint64 packets() const { return m_counts->packets.load(std::memory_order_relaxed); }
    // Gaps between pictures longer than kStallMs, counted when the next picture comes.
    quint64 stalls() const { return m_counts->stalls.load(std::memory_order_relaxed); }
    quint64 stallMs() const { return m_counts->stallMs.load(std::memory_order_relaxed); }

    static constexpr qint64 kStallMs = 500;
    // How long frames without a key frame keep the source: a stream may send one every 10 s.
    static constexpr qint64 kKeyFrameWaitMs = 20000;

signals:
    // Packets reach the pipeline (or, without "udpvideo", the pipeline plays).
    void receiving();
    void firstPicture();
    // Video the pipeline can decode arrives, but no key frame to start from yet; once.
    void waitingForKeyFrame();
    // The pipeline played for the time-out with packets but without a picture; repeats
    // once a time-out while that lasts.
    void noPicture();

private:
    struct Counts
    {
        std::atomic<quint64> pictures {0};
        std::atomic<quint64> packets {0};
        // Written by the sink's streaming thread only.
        std::atomic<qint64> lastPictureUs {0};
        std::atomic<quint64> stalls {0};
        std::atomic<quint64> stallMs {0};
        std::atomic<quint64> sounds {0};
    };
    GstPadProbeGuard addCounter(const char *element, const char *pad, std::atomic<quint64> Counts::*counter);
    void check();
    bool playing() const;

    Borrowed<GstElement> m_pipeline = nullptr;
    const int m_timeoutMs;
    std::shared_ptr<Counts> m_counts;
    GstPadProbeGuard m_pictureProbe;
    GstPadProbeGuard m_packetProbe;
    GstPadProbeGuard m_soundProbe;
    QTimer m_timer;
    // Runs from the last picture, or from the moment the pipeline was seen playing.
    QElapsedTimer m_sincePicture;
    quint64 m_pictures = 0;
    quint64 m_packets = 0;
    bool m_packetsSincePicture = false;
    bool m_receiving = false;
    bool m_sawPicture = false;
    bool m_waitingForKeyFrame = false;
    bool m_toldKeyFrameWait = false;
};

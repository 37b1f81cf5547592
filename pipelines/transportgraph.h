#pragma once

#include <QStringList>

#include <atomic>
#include <mutex>

#include <gst/gst.h>

#include "network/streamformdetector.h"
#include "pipelines/continuitymender.h"
#include "pipelines/decoderchoice.h"
#include "pipelines/lateframeguard.h"

// Completes the parsed passthrough description for what real encoders send, leaving its text
// as it is: a front that takes the transport stream in RTP or bare (the first datagrams tell
// which), a deinterlacer that passes progressive video untouched, and decoder branches for the
// codecs other than H.264 and AAC. Its callbacks run on streaming threads; the owner keeps it
// until the pipeline has stopped.
class TransportGraph
{
public:
    // False, logged, when the description lacks an element the graph needs. Each video decoder
    // it makes or finds is handed to `lateFrames`, when given.
    bool install(GstElement *pipeline, LateFrameGuard *lateFrames = nullptr);

    // The stream's programme has sound and no video that could be shown: set on the pipeline
    // by its demultiplexer's thread once all its streams are known.
    static bool carriesNoVideo(GstElement *pipeline);
    // Frames of a video stream it can decode reach the decoder, and none of them yet a key
    // frame it could start from. Any thread.
    static bool waitingForKeyFrame(GstElement *pipeline);

    // Named in the failure reasons.
    static const char *const formSelectorName;
    static const char *const notTransportText;

private:
    bool installFront(GstElement *pipeline);
    bool installDeinterlacer(GstElement *pipeline);

    void watchDecoder(GstElement *decoder);
    static GstPadProbeReturn first_picture_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn count_video_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn count_key_frames_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn mend_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static GstPadProbeReturn detect_form_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    static void pad_added_cb(GstElement *demux, GstPad *pad, gpointer data);
    static void no_more_pads_cb(GstElement *demux, gpointer data);

    void onFormDecided(GstElement *selector, StreamFormDetector::Form form);
    void linkStream(GstElement *demux, GstPad *pad);
    bool linkBranch(GstElement *pipeline, GstPad *pad, const DecoderChoice &choice, GstPad *entry);

    StreamFormDetector m_detector;
    // The demultiplexer's streaming thread only.
    ContinuityMender m_mender;
    std::atomic<quint64> m_gaps {0};
    LateFrameGuard *m_lateFrames = nullptr;
    std::atomic<quint64> m_videoFrames {0};
    std::atomic<quint64> m_keyFrames {0};
    std::mutex m_mutex;
    // Guarded by m_mutex: pads come on the demultiplexer's streaming thread.
    bool m_videoLinked = false;
    bool m_audioLinked = false;
    bool m_videoSeen = false;
    QStringList m_unsupported;
};

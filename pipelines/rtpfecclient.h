#pragma once

#include <atomic>
#include <mutex>

#include <QString>
#include <QtGlobal>

#include <gst/gst.h>

#include "core/gstref.h"

// State shared between the FEC pipeline builder and the rtpbin callbacks.
// The counters are written by one streaming thread each and read by the GUI thread.
struct RtpFecClient
{
    // The pipeline holds both.
    Borrowed<GstElement> videoDepay = nullptr;
    Borrowed<GstElement> audioDepay = nullptr;
    QString address; // the group, or "S@G" for one sender only
    int port = 0; // video RTP on port, RTCP on port + 1; audio RTP on port + 2, RTCP on port + 3
    quint64 timeoutNs = 0;
    double audioDropProbability = 0.0;
    double videoDropProbability = 0.0;
    std::atomic<quint64> audioRtpBytes {0};
    std::atomic<quint64> audioRtcpBytes {0};
    std::atomic<quint64> videoRtpBytes {0};
    std::atomic<quint64> videoRtcpBytes {0};
    // Two new streams may race for the same depayloader (pad_added_cb).
    std::mutex takeOver;
};

// RTP session ids inside rtpbin and the payload types of the stream.
constexpr guint kFecVideoSession = 0;
constexpr guint kFecAudioSession = 1;
constexpr guint kVp8PayloadType = 96;
constexpr guint kOpusPayloadType = 97;
constexpr guint kUlpFecPayloadType = 100;

// Builds the whole receiving pipeline, in the NULL state; null when anything fails.
GstElement *build_pipeline(RtpFecClient *client);
// Return the first element of the video or audio decode chain, or null.
GstElement *plug_video(GstElement *pipeline, GstElement *rtpbin, RtpFecClient *client);
GstElement *plug_audio(GstElement *pipeline, GstElement *rtpbin, RtpFecClient *client);

// rtpbin signal handlers.
void new_storage_cb(GstElement *rtpbin, GstElement *storage, guint session, gpointer userData);
GstCaps *request_pt_map_cb(GstElement *rtpbin, guint session, guint pt, gpointer userData);
GstElement *request_fec_decoder_cb(GstElement *rtpbin, guint session, gpointer userData);
void pad_added_cb(GstElement *rtpbin, GstPad *pad, gpointer userData);

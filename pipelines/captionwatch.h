#pragma once

#include <QString>

#include <functional>
#include <mutex>

#include <gst/gst.h>

#include "pipelines/captiondecoder.h"

// Reads the captions a video stream carries in its user data (the parsers attach them to each
// frame as caption meta) at the output of whatever video decoder the pipeline has or adds, so
// they come in the order the frames are shown. Each change of the text goes to `deliver`, on
// a streaming thread; nothing is called while the stream carries no captions. The owner keeps
// it until the pipeline has stopped.
class CaptionWatch
{
public:
    using Delivery = std::function<void(bool carried, const QString &text)>;

    explicit CaptionWatch(Delivery deliver);

    void install(GstElement *pipeline);

private:
    // One buffer's caption meta into the decoder; true when the text changed.
    static bool feedMeta(CaptionDecoder *decoder, GstBuffer *buffer);
    static void element_added_cb(GstBin *bin, GstBin *subBin, GstElement *element, gpointer data);
    static GstPadProbeReturn frame_cb(GstPad *pad, GstPadProbeInfo *info, gpointer data);
    void watch(GstElement *element);

    Delivery m_deliver;
    std::mutex m_mutex;
    // Guarded by m_mutex: frames of two decoders may meet after a change of stream.
    CaptionDecoder m_decoder;
};

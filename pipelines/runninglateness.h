#pragma once

#include <QtGlobal>

#include <mutex>

#include <gst/gst.h>

// How late a buffer reaches a pad against the pipeline's clock: the pad's segment (kept from
// its events) gives the buffer's running time, the element's clock and base time the moment.
// Any streaming thread.
class RunningLateness
{
public:
    // Keeps a SEGMENT event's segment.
    void onEvent(GstEvent *event);
    // Milliseconds after the buffer was due at `element`, `latency` included (negative: early);
    // false while that cannot be told (not playing, no clock, no time stamp, no segment yet).
    bool of(GstElement *element, GstBuffer *buffer, GstClockTime latency, qint64 *latenessMs);

private:
    std::mutex m_mutex;
    GstSegment m_segment {};
    bool m_haveSegment = false;
};

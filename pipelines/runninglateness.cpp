/*
 * Tells how many milliseconds past its due time a buffer is, comparing the element's running time
 * with the buffer's timestamp mapped through the latest segment. onEvent() has to see a time
 * segment before of() can answer.
 */
#include "pipelines/runninglateness.h"

#include "core/gstref.h"

void RunningLateness::onEvent(GstEvent *event)
{
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
        return;
    const GstSegment *segment = nullptr;
    gst_event_parse_segment(event, &segment);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A segment in another format also invalidates the earlier one.
    m_haveSegment = segment && segment->format == GST_FORMAT_TIME;
    if (m_haveSegment)
        gst_segment_copy_into(segment, &m_segment);
}

bool RunningLateness::of(GstElement *element, GstBuffer *buffer, GstClockTime latency, qint64 *latenessMs)
{
    if (!element || GST_STATE(element) != GST_STATE_PLAYING || !GST_BUFFER_PTS_IS_VALID(buffer))
        return false;
    const GstObjectRef<GstClock> clock(gst_element_get_clock(element));
    if (!clock)
        return false;
    const GstClockTime now = gst_clock_get_time(clock.get()) - gst_element_get_base_time(element);
    guint64 due = GST_CLOCK_TIME_NONE;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_haveSegment)
            return false;
        due = gst_segment_to_running_time(&m_segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    }
    // Due at 5000 ms with 200 ms latency, a buffer seen at 5230 ms is 30 late; at 5150 ms it is
    // -50.
    if (due == GST_CLOCK_TIME_NONE)
        return false;
    *latenessMs = (qint64(now) - qint64(due + latency)) / qint64(GST_MSECOND);
    return true;
}

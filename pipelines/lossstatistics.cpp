/*
 * Adds up packet loss over a pipeline and turns the running totals into rates. readLossCounts()
 * visits every element, nested bins included, and sums what jitter buffers and FEC decoders
 * report. LossMeter keeps such totals with their times and compares the oldest with the newest.
 */
#include "pipelines/lossstatistics.h"

#include <gst/gst.h>

#include <algorithm>

#include "core/gstref.h"
#include "pipelines/rtplossprobe.h"

namespace {
constexpr qint64 kMinuteMs = 60000;

bool isFactory(GstElement *element, const char *name)
{
    // The factory's name stays the same whatever the element instance is called; an element
    // without a factory matches nothing.
    const Borrowed<GstElementFactory> factory = gst_element_get_factory(element);
    return factory && g_strcmp0(GST_OBJECT_NAME(factory), name) == 0;
}

void addCounts(GstElement *element, LossCounts *counts)
{
    if (isFactory(element, "rtpjitterbuffer")) {
        GstStructure *copy = nullptr;
        g_object_get(element, "stats", &copy, nullptr);
        // The property hands out a copy of the structure, which this reference frees.
        const GstStructureRef stats(copy);
        quint64 counted = 0;
        // Not a quint64 like the one above: the two can be different C++ types of the same size,
        // and GStreamer takes a pointer to its own.
        guint64 lost = 0;
        // The sequence numbers' count where there is one: the buffer's own counts copies as loss.
        if (RtpLossProbe::lostAt(element, &counted))
            counts->lost += counted;
        else if (stats && gst_structure_get_uint64(stats.get(), "num-lost", &lost))
            counts->lost += lost;
        guint64 jitterNs = 0;
        // Nanoseconds to milliseconds: 2500000 gives 2.5. The starting value of -1 loses to any
        // reading, even 0.
        if (stats && gst_structure_get_uint64(stats.get(), "avg-jitter", &jitterNs))
            counts->jitterMs = std::max(counts->jitterMs, double(jitterNs) / 1e6);
    } else if (isFactory(element, "rtpulpfecdec")) {
        guint recovered = 0, unrecovered = 0;
        g_object_get(element, "recovered", &recovered, "unrecovered", &unrecovered, nullptr);
        counts->recovered += recovered;
        counts->unrecovered += unrecovered;
    }
}
} // namespace

LossCounts readLossCounts(GstElement *pipeline)
{
    LossCounts counts;
    if (!pipeline || !GST_IS_BIN(pipeline))
        return counts;
    const GstIteratorRef it(gst_bin_iterate_recurse(GST_BIN(pipeline)));
    GValueHolder item;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it.get(), item.get())) {
        case GST_ITERATOR_OK:
            addCounts(GST_ELEMENT(g_value_get_object(item.get())), &counts);
            // Drops the reference to this element before the value is used for the next.
            g_value_reset(item.get());
            break;
        case GST_ITERATOR_RESYNC:
            // An element came or went (a new SSRC): count again from the start.
            counts = LossCounts();
            gst_iterator_resync(it.get());
            break;
        // The end and an error both stop the loop; after an error the counts so far are returned.
        default:
            done = true;
            break;
        }
    }
    return counts;
}

void LossMeter::add(const LossCounts &counts)
{
    const qint64 now = m_clock.elapsed();
    m_readings.append({now, counts});
    // The second reading is tested, so the one kept in front is the last that is at least a minute
    // old. With readings at 0, 30, 61 and 95 s, the one at 0 goes and the span is 65 s.
    while (m_readings.size() > 2 && now - m_readings.at(1).first >= kMinuteMs)
        m_readings.removeFirst();
}

double LossMeter::perMinute(quint64 LossCounts::*counter) const
{
    if (m_readings.size() < 2)
        return 0;
    const auto &first = m_readings.first();
    const auto &last = m_readings.last();
    const qint64 span = last.first - first.first;
    // Totals can fall when elements are replaced; the unsigned difference would then wrap to a
    // huge number, so the rate is 0.
    if (span <= 0 || last.second.*counter < first.second.*counter)
        return 0;
    // Scaled to a minute: 6 more lost packets over 30 s give 12.
    return double(last.second.*counter - first.second.*counter) * kMinuteMs / span;
}

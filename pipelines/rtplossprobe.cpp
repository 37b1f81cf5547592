/*
 * Counts lost RTP packets with a probe in front of a jitter buffer. attach() hangs a counter on
 * the element and a probe on its sink pad, the probe feeds datagrams to the counter, and lostAt()
 * finds the counter again by its key. Writer and reader meet only at the counter's mutex.
 */
#include "pipelines/rtplossprobe.h"

#include <QDebug>

#include <gst/gst.h>

#include <mutex>

#include "core/gstref.h"
#include "network/rtplosscounter.h"

namespace {
const char *const countKey = "tamso-rtp-loss";

// Added to on the streaming thread, read on the GUI thread.
struct SharedCount
{
    std::mutex mutex;
    RtpLossCounter counter = RtpLossCounter::whilePlaying();
};

void addBuffer(SharedCount *count, GstBuffer *buffer)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    // No copy: the bytes are read before the buffer is unmapped.
    const QByteArray datagram = QByteArray::fromRawData(reinterpret_cast<const char *>(map.data), int(map.size));
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        count->counter.add(datagram, QString());
    }
    gst_buffer_unmap(buffer, &map);
}

gboolean add_list_item_cb(GstBuffer **buffer, guint, gpointer data)
{
    addBuffer(static_cast<SharedCount *>(data), *buffer);
    // FALSE would end the walk and leave the rest of the list uncounted.
    return TRUE;
}

GstPadProbeReturn count_cb(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *count = static_cast<SharedCount *>(data);
    // Packets may arrive singly or in lists, and both have to reach the counter.
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        if (const Borrowed<GstBufferList> list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
            gst_buffer_list_foreach(list, add_list_item_cb, count);
    } else if (const Borrowed<GstBuffer> buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        addBuffer(count, buffer);
    }
    return GST_PAD_PROBE_OK;
}

void free_count_cb(gpointer data)
{
    delete static_cast<SharedCount *>(data);
}
} // namespace

bool RtpLossProbe::attach(GstElement *jitterBuffer)
{
    const GstObjectRef<GstPad> pad(jitterBuffer ? gst_element_get_static_pad(jitterBuffer, "sink") : nullptr);
    if (!pad) {
        qWarning() << "Cannot count RTP loss: the jitter buffer has no sink pad";
        return false;
    }
    // The element keeps the count: its pads, and so the probe, go before its data.
    auto *count = new SharedCount;
    // Call once per element: a second count under this key frees the first, which the earlier
    // probe still points to.
    g_object_set_data_full(G_OBJECT(jitterBuffer), countKey, count, free_count_cb);
    gst_pad_add_probe(pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), count_cb,
                      count, nullptr);
    return true;
}

bool RtpLossProbe::lostAt(GstElement *element, quint64 *lost)
{
    // A null element or one without a count gives false and leaves *lost untouched.
    auto *count = element ? static_cast<SharedCount *>(g_object_get_data(G_OBJECT(element), countKey)) : nullptr;
    if (!count)
        return false;
    std::lock_guard<std::mutex> lock(count->mutex);
    *lost = count->counter.lost();
    return true;
}

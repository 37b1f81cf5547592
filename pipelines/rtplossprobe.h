#pragma once

#include <QtGlobal>

typedef struct _GstElement GstElement;

// The loss of the RTP reaching a jitter buffer, counted from the sequence numbers before it, in
// place of the jitter buffer's own count: that one counts every packet it stopped waiting for,
// so a second copy or a packet from before the start that comes late reads as loss.
class RtpLossProbe
{
public:
    // Counts what reaches `jitterBuffer`'s sink pad; the count lives as long as the element.
    static bool attach(GstElement *jitterBuffer);
    // The count attached to `element`; false when it has none.
    static bool lostAt(GstElement *element, quint64 *lost);
};

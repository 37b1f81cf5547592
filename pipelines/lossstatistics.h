#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QtGlobal>

typedef struct _GstElement GstElement;

// RTP packets lost before the decoders, as the sequence numbers before a transport stream's
// jitter buffer say or the FEC kind's jitter buffers count them (its audio as well; the
// broadcaster's loss hits video only), and what the FEC decoder made of them.
struct LossCounts
{
    quint64 lost = 0;
    quint64 recovered = 0;
    quint64 unrecovered = 0;
    // The largest average jitter of the jitter buffers; negative without one (no RTP).
    double jitterMs = -1;
};

// Read from the elements themselves; all 0 for a pipeline without them.
LossCounts readLossCounts(GstElement *pipeline);

// The last minute of readings, for rates per minute.
class LossMeter
{
public:
    LossMeter() { m_clock.start(); }
    void add(const LossCounts &counts);
    LossCounts latest() const { return m_readings.isEmpty() ? LossCounts() : m_readings.last().second; }
    // Over the readings of the last minute; 0 until two readings are apart.
    double perMinute(quint64 LossCounts::*counter) const;

private:
    QElapsedTimer m_clock;
    QList<QPair<qint64, LossCounts>> m_readings;
};

/*
 * Follows each sender and source through runs of sequence numbers, widened from 16 bits so that a
 * wrap does not break the count. add() places a packet relative to the highest number, marks it in
 * a ring of bits and, while playing, lets judge() settle the gaps that are old enough. A big jump
 * moves the run's counts into the earlier totals and starts another run. The totals add up ended
 * and current runs over the streams.
 */
#include "network/rtplosscounter.h"

#include "network/rtpheader.h"

namespace {
// Beyond this many numbers ahead or behind, the sender started afresh.
const int maximumJump = 3000;
static_assert(maximumJump < RtpLossCounter::window, "a late packet must still be in the window");
static_assert(maximumJump + RtpLossCounter::playbackAllowance < RtpLossCounter::window,
              "the numbers a jump leaves to judge must still be in the window");

RtpHeader headerOf(const QByteArray &datagram)
{
    return RtpHeader::read(reinterpret_cast<const unsigned char *>(datagram.constData()), std::size_t(datagram.size()));
}
} // namespace

RtpLossCounter RtpLossCounter::whilePlaying()
{
    RtpLossCounter counter;
    counter.m_playing = true;
    return counter;
}

bool RtpLossCounter::isRtp(const QByteArray &datagram)
{
    const RtpHeader header = headerOf(datagram);
    return header.isValid() && !header.isRtcp();
}

bool RtpLossCounter::add(const QByteArray &datagram, const QString &sender)
{
    const RtpHeader header = headerOf(datagram);
    if (!header.isValid() || header.isRtcp())
        return false;
    const quint16 sequence = header.sequence();
    const auto key = qMakePair(sender, header.ssrc());
    auto it = m_streams.find(key);
    if (it == m_streams.end()) {
        it = m_streams.insert(key, Stream());
        it.value().startAt(sequence);
        return true;
    }
    Stream &stream = it.value();
    // Read as signed, the 16-bit difference takes the shorter way round: after 65535, sequence 2
    // gives step 3 and the extended number 65538.
    const qint16 step = qint16(quint16(sequence - quint16(stream.highest)));
    if (step <= -maximumJump || step >= maximumJump) {
        // The ended run must be added up before startAt() resets its numbers.
        stream.earlierExpected += stream.runExpected();
        if (m_playing)
            stream.judge(0); // the run ends: what waited for its allowance is judged now
        stream.earlierLost += m_playing ? stream.judgedLost : stream.runLost();
        stream.earlierReceived += stream.received;
        stream.startAt(sequence);
        return true;
    }
    // Within the jump, so within the window of numbers seen.
    const qint64 extended = stream.highest + step;
    if (extended <= stream.judged && m_playing)
        return true; // before the first, or too late to fill a gap counted already
    // A duplicate returns true as well: the result says that the datagram is RTP, not that it was
    // counted.
    if (!stream.mark(extended))
        return true;
    ++stream.received;
    // Moved only after mark(), which clears the skipped slots counting from the old highest.
    if (extended > stream.highest)
        stream.highest = extended;
    else if (extended < stream.first)
        stream.first = extended; // the first packets came out of order
    if (m_playing)
        stream.judge(playbackAllowance);
    return true;
}

// `judged` starts one below the first number, so that judge() looks at the first one too.
void RtpLossCounter::Stream::startAt(quint16 sequence)
{
    first = highest = sequence;
    judged = first - 1;
    judgedLost = 0;
    received = 1;
    seen.reset();
    seen.set(size_t(sequence) % window);
}

bool RtpLossCounter::Stream::mark(qint64 extended)
{
    // Numbers passed over since the highest leave the window's older turn behind.
    for (qint64 number = highest + 1; number < extended; ++number)
        seen.reset(size_t(number % window));
    // Without playback, 0 followed by 65535 gives -1, which lands in slot 4095.
    const size_t slot = slotOf(extended);
    // Above the highest, a set bit is left over from 4096 numbers earlier and proves no duplicate.
    if (extended <= highest && seen.test(slot))
        return false;
    seen.set(slot);
    return true;
}

quint64 RtpLossCounter::received() const
{
    quint64 total = 0;
    for (const Stream &stream : m_streams)
        total += stream.earlierReceived + stream.received;
    return total;
}

quint64 RtpLossCounter::expected() const
{
    quint64 total = 0;
    for (const Stream &stream : m_streams)
        total += stream.earlierExpected + stream.runExpected();
    return total;
}

// While playing, recent gaps are in neither received() nor lost(): after 1 and 3, expected is 3,
// received 2 and lost still 0; without playback lost is 1.
quint64 RtpLossCounter::lost() const
{
    quint64 total = 0;
    for (const Stream &stream : m_streams)
        total += stream.earlierLost + (m_playing ? stream.judgedLost : stream.runLost());
    return total;
}

// Each number is judged once per run, so the loss never falls. With the highest at 5000 and an
// allowance of 1000, it stops after 4000. At most 1000 numbers wait between packets and a step
// adds at most 2999, so the bits read here are still within the window of 4096.
void RtpLossCounter::Stream::judge(int allowance)
{
    for (; judged < highest - allowance; ++judged)
        judgedLost += seen.test(slotOf(judged + 1)) ? 0 : 1;
}

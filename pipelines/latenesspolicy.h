#pragma once

#include <QtGlobal>

// Whether the video sink shows every late frame or drops late ones. Showing them rides out a
// short burst of load without losing a frame; on a desktop that stays behind it would fill the
// video queue until the demultiplexer stalls and the sound runs dry, so after a while behind
// late frames are dropped, and once frames are on time again for long enough they are shown.
class LatenessPolicy
{
public:
    enum class Mode { ShowEveryFrame, DropLateFrames };

    // A frame later than this counts as behind.
    static const qint64 behindMs;
    // Behind this long without a break: drop from then on.
    static const qint64 switchAfterMs;
    // One frame this late drops at once: the queues before the sink hold about a second.
    static const qint64 farBehindMs;
    // Dropping stops after this long without a frame behind.
    static const qint64 recoverAfterMs;

    // One frame reached the sink `latenessMs` after it was due (negative: early), at `nowMs`
    // on a steady clock. Returns the mode from this frame on.
    Mode feed(qint64 latenessMs, qint64 nowMs);
    Mode mode() const { return m_mode; }
    // The lateness of the frame that last changed the mode.
    qint64 switchLatenessMs() const { return m_switchLatenessMs; }

private:
    Mode m_mode = Mode::ShowEveryFrame;
    // When the current run of frames behind (or on time) began; -1 outside one.
    qint64 m_behindSinceMs = -1;
    qint64 m_onTimeSinceMs = -1;
    qint64 m_switchLatenessMs = 0;
};

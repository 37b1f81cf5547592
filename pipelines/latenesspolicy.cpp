/*
 * Turns single lateness readings into a mode with hysteresis: quick to start dropping, slow to
 * stop. At most one of the two run starts is set at a time, as each frame clears the other.
 */
#include "pipelines/latenesspolicy.h"

const qint64 LatenessPolicy::behindMs = 40;
const qint64 LatenessPolicy::switchAfterMs = 2000;
const qint64 LatenessPolicy::farBehindMs = 400;
const qint64 LatenessPolicy::recoverAfterMs = 30000;

LatenessPolicy::Mode LatenessPolicy::feed(qint64 latenessMs, qint64 nowMs)
{
    // Exactly 40 ms is still on time.
    const bool behind = latenessMs > behindMs;
    if (behind) {
        m_onTimeSinceMs = -1;
        if (m_behindSinceMs < 0)
            m_behindSinceMs = nowMs;
    } else {
        m_behindSinceMs = -1;
        if (m_onTimeSinceMs < 0)
            m_onTimeSinceMs = nowMs;
    }
    // Frames 50 ms late from time 1000 on switch the mode at 3000; a single frame 401 ms late
    // switches it at once.
    if (m_mode == Mode::ShowEveryFrame && behind
        && (latenessMs > farBehindMs || nowMs - m_behindSinceMs >= switchAfterMs)) {
        m_mode = Mode::DropLateFrames;
        m_switchLatenessMs = latenessMs;
    } else if (m_mode == Mode::DropLateFrames && !behind && nowMs - m_onTimeSinceMs >= recoverAfterMs) {
        m_mode = Mode::ShowEveryFrame;
        m_switchLatenessMs = latenessMs;
    }
    return m_mode;
}

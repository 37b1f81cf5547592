#include "pipelines/failoverpolicy.h"

#include <algorithm>

FailoverPolicy::Decision FailoverPolicy::onFailure(bool byError, int currentIndex, int sourceCount, int maximumFailures,
                                                   bool permanent)
{
    Decision decision;
    decision.nextIndex = currentIndex;
    if (maximumFailures != 0 && m_failureCount >= maximumFailures) {
        m_gaveUp = true;
        decision.gaveUp = true;
        return decision;
    }

    // Errors come at once: once every source has failed so, wait before the next round,
    // longer each time, instead of rebuilding in a tight loop.
    m_roundWaited = m_roundWaited || !byError;
    m_roundHopeful = m_roundHopeful || !permanent;
    if (++m_roundFailures >= std::max(1, sourceCount)) {
        // Retrying sources that can never play would only hide that from the viewer.
        if (!m_roundHopeful && sourceCount > 0) {
            ++m_failureCount;
            m_gaveUp = true;
            decision.gaveUp = true;
            return decision;
        }
        if (!m_roundWaited) {
            decision.pauseMs = m_pauseMs;
            m_pauseMs = std::min(2 * m_pauseMs, kMaximumPauseMs);
        }
        m_roundFailures = 0;
        m_roundWaited = false;
        m_roundHopeful = false;
    }
    if (currentIndex >= 0)
        decision.nextIndex = currentIndex + 1 >= sourceCount ? 0 : currentIndex + 1;
    ++m_failureCount;
    return decision;
}

void FailoverPolicy::reset()
{
    m_pauseMs = kFirstPauseMs;
    m_roundFailures = 0;
    m_roundWaited = false;
    m_roundHopeful = false;
}

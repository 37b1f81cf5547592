#pragma once

// What follows a source failure: the next source, the pause before it, or giving up once
// the failure limit is reached. Failures are counted over the whole run; a round is one
// failure per source. Plain arithmetic, so a unit test drives it without a pipeline.
class FailoverPolicy
{
public:
    struct Decision
    {
        bool gaveUp = false;
        // -1 when there is no source list to walk.
        int nextIndex = -1;
        int pauseMs = 0;
    };

    static constexpr int kFirstPauseMs = 1000;
    static constexpr int kMaximumPauseMs = 30000;

    // `byError`: the source failed at once (an error, or it could not be built), not after
    // its time-out. `maximumFailures` 0 means no limit. `permanent`: the source can never
    // play (a refused address or scheme); a round of nothing else gives up, limit or not.
    Decision onFailure(bool byError, int currentIndex, int sourceCount, int maximumFailures, bool permanent = false);
    // The trouble is over (a picture, a new launch, the switch back): the next failure
    // starts a fresh round from the first pause.
    void reset();
    // A restart request tries again after giving up; the count stays.
    void resume() { m_gaveUp = false; }

    int failureCount() const { return m_failureCount; }
    bool gaveUp() const { return m_gaveUp; }

private:
    int m_failureCount = 0;
    int m_pauseMs = kFirstPauseMs;
    int m_roundFailures = 0;
    // A source of this round was given its time-out: the round has waited already.
    bool m_roundWaited = false;
    // Some source of this round might still play some day.
    bool m_roundHopeful = false;
    bool m_gaveUp = false;
};

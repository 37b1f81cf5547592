#pragma once

class PipelineHelper;

// The window's mute state and volume, kept for the pipelines still to come: a failover must
// not unmute the viewer or reset the gain.
class SoundSettings
{
public:
    // Each hands the request to `variant` as well, when there is one.
    void setMuted(bool muted, PipelineHelper *variant);
    // `gain`: linear, 1.0 unchanged.
    void setVolume(float gain, PipelineHelper *variant);
    // A new pipeline starts with what the window asked for last.
    void applyTo(PipelineHelper *variant) const;

private:
    bool m_muted = false;
    // The window's slider starts at 50: a pipeline built before it is touched plays at that level.
    float m_gain = 0.5f;
    bool m_touched = false;
};

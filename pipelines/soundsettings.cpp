/*
 * Remembers mute and gain and forwards each change to the running pipeline; with none running, the
 * value is just stored. A pipeline built later gets both through applyTo.
 */
#include "pipelines/soundsettings.h"

#include <QDebug>

#include "pipelines/pipelinehelper.h"

void SoundSettings::setMuted(bool muted, PipelineHelper *variant)
{
    m_muted = muted;
    if (!variant)
        return;
    qDebug() << "Got toggleMute inside PipelineManager";
    variant->setMute(muted);
}

void SoundSettings::setVolume(float gain, PipelineHelper *variant)
{
    m_gain = gain;
    m_touched = true;
    if (variant)
        variant->setVolume(gain);
}

void SoundSettings::applyTo(PipelineHelper *variant) const
{
    if (!variant)
        return;
    variant->setMute(m_muted);
    // Until setVolume has been called once, the default 0.5 goes out through setStartVolume
    // instead, so a default is kept apart from a level somebody chose.
    if (m_touched)
        variant->setVolume(m_gain);
    else
        variant->setStartVolume(m_gain);
    qDebug() << "Sound of the new pipeline: muted" << m_muted << "volume" << m_gain;
}

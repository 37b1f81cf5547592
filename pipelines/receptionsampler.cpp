/*
 * Turns the running counters of the playing pipeline into periodic samples of what was received
 * since the last one. A short timer keeps m_latest up to date through read(), and a longer one
 * sends out the difference from m_sampled through emitSample(). The manager's state changes start
 * and stop both timers. The attempt number ties the readings to one pipeline, and m_pending tells
 * whether a sample is still owed.
 */
#include "pipelines/receptionsampler.h"

#include <QDebug>

#include <algorithm>

#include "core/elementnames.h"
#include "core/gstref.h"
#include "pipelines/lossstatistics.h"
#include "pipelines/picturewatchdog.h"
#include "pipelines/pipelinehelper.h"

namespace {
constexpr int kDefaultPeriodMs = 60000;
// Reading far more often than sampling limits what is lost when a pipeline goes without notice: at
// most about the last second with the default period.
constexpr int kReadMs = 1000;

// since(), raiseTo() and add() all walk this table, so a counter missing from it would be ignored
// by all three.
constexpr quint64 ReceptionCounts::*kCounters[] = {
    &ReceptionCounts::bytes,         &ReceptionCounts::packets,     &ReceptionCounts::lost,
    &ReceptionCounts::recovered,     &ReceptionCounts::unrecovered, &ReceptionCounts::framesShown,
    &ReceptionCounts::framesDropped, &ReceptionCounts::stalls,      &ReceptionCounts::stallMs,
};

// The size and rate of the pictures the sink takes, from its negotiated caps.
void readPictureCaps(GstElement *pipeline, PictureReading *picture)
{
    if (!pipeline)
        return;
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSink));
    if (!sink)
        return;
    const GstObjectRef<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
    const GstCapsRef caps(pad ? gst_pad_get_current_caps(pad.get()) : nullptr);
    // Before the caps are negotiated there is nothing to read, and the picture keeps the values it
    // came with.
    if (!caps || gst_caps_get_size(caps.get()) == 0)
        return;
    const Borrowed<const GstStructure> structure = gst_caps_get_structure(caps.get(), 0);
    gst_structure_get_int(structure, "width", &picture->width);
    gst_structure_get_int(structure, "height", &picture->height);
    int numerator = 0;
    int denominator = 0;
    // 30000/1001 gives about 29.97. The test of the denominator keeps a division by zero out.
    if (gst_structure_get_fraction(structure, "framerate", &numerator, &denominator) && denominator > 0)
        picture->framesPerSecond = double(numerator) / denominator;
}

// The sink's own count of late pictures it did not show; 0 where it keeps none.
quint64 droppedFrames(GstElement *pipeline)
{
    if (!pipeline || !GST_IS_BIN(pipeline))
        return 0;
    const GstObjectRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline), ElementNames::videoSink));
    // Not every sink has this property, and asking GObject for an unknown one logs a warning.
    if (!sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "stats"))
        return 0;
    GstStructure *copy = nullptr;
    g_object_get(sink.get(), "stats", &copy, nullptr);
    // g_object_get() hands over a copy that belongs to the caller; the holder frees it.
    const GstStructureRef stats(copy);
    guint64 dropped = 0;
    if (stats)
        gst_structure_get_uint64(stats.get(), "dropped", &dropped);
    return dropped;
}
} // namespace

ReceptionCounts ReceptionCounts::since(const ReceptionCounts &before) const
{
    ReceptionCounts delta;
    // A counter below its earlier value has started again from zero, so its whole value is new:
    // 1000 then 1040 gives 40, and 1000 then 40 gives 40 too. A plain subtraction would wrap
    // round, as the type is unsigned.
    for (quint64 ReceptionCounts::*counter : kCounters)
        delta.*counter = this->*counter >= before.*counter ? this->*counter - before.*counter : this->*counter;
    return delta;
}

void ReceptionCounts::raiseTo(const ReceptionCounts &other)
{
    for (quint64 ReceptionCounts::*counter : kCounters)
        this->*counter = std::max(this->*counter, other.*counter);
}

void ReceptionCounts::add(const ReceptionCounts &other)
{
    for (quint64 ReceptionCounts::*counter : kCounters)
        this->*counter += other.*counter;
}

ReceptionSampler::ReceptionSampler(PipelineManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_periodMs(periodMs())
{
    connect(manager, &PipelineManager::stateChanged, this,
            [this](PipelineManager::State state) { onStateChanged(state); });
    connect(&m_readTimer, &QTimer::timeout, this, &ReceptionSampler::read);
    // Reads once more first, so the sample reaches up to the moment it is sent.
    connect(&m_periodTimer, &QTimer::timeout, this, [this]() {
        read();
        emitSample();
    });
    // A period shorter than a second shortens the reading interval too: with 100 ms both timers
    // run at 100 ms.
    m_readTimer.setInterval(std::min(kReadMs, m_periodMs));
    m_periodTimer.setInterval(m_periodMs);
}

int ReceptionSampler::periodMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TAMSO_RECORD_PERIOD_MS", &ok);
    // A missing value, one that is no number or one below 100 gives the default: 99 means 60000,
    // not 100.
    return ok && value >= 100 ? value : kDefaultPeriodMs;
}

void ReceptionSampler::onStateChanged(PipelineManager::State state)
{
    const PipelineHelper *variant = m_manager->currentVariant();
    const quint64 attempt = m_manager->currentAttempt();
    // Playing can be announced again for the same pipeline; the attempt number keeps that from
    // starting the counts over.
    if (state == PipelineManager::State::Playing && variant && attempt != m_attempt) {
        // A new source plays: what the last one got since its last sample goes out first.
        flush();
        // An index outside the list yields default settings instead of failing.
        const HostPortSettings source = m_manager->sources().value(m_manager->currentIndex());
        m_attempt = attempt;
        m_source = SourceList::text(source);
        m_kind = source.kind();
        m_latest = Reading();
        m_sampled = Reading();
        m_sinceSample.start();
        m_pending = true;
        read();
        m_readTimer.start();
        m_periodTimer.start();
        return;
    }
    if (attempt != m_attempt || !variant) {
        // The pipeline went: its last readings stand for its end.
        m_readTimer.stop();
        m_periodTimer.stop();
        // 0 stands for no pipeline, which is unambiguous because the manager numbers its builds
        // from 1. m_pending is left set, so the last readings still go out with the next flush().
        m_attempt = 0;
    }
}

ReceptionSampler::Reading ReceptionSampler::readVariant(const PipelineManager *manager, HostPortSettings::Kind kind)
{
    Reading reading;
    const PipelineHelper *variant = manager->currentVariant();
    if (!variant)
        return reading;
    ReceptionCounts &counts = reading.counts;
    counts.bytes = variant->bytesReceived();
    reading.muted = variant->muted();
    const PictureWatchdog *watchdog = manager->pictureWatchdog();
    // A web stream's packets are counted by the variant itself, as are those of a pipeline without
    // a watchdog.
    counts.packets = kind == HostPortSettings::Kind::Web || !watchdog ? variant->packetsReceived()
                                                                      : watchdog->packets();
    if (watchdog) {
        counts.framesShown = watchdog->pictures();
        counts.stalls = watchdog->stalls();
        counts.stallMs = watchdog->stallMs();
    }
    const LossCounts loss = readLossCounts(variant->pipeline());
    counts.lost = loss.lost;
    counts.recovered = loss.recovered;
    counts.unrecovered = loss.unrecovered;
    reading.jitterMs = loss.jitterMs;
    counts.framesDropped = droppedFrames(variant->pipeline());
    return reading;
}

void ReceptionSampler::read()
{
    // Keeps the counts of a newer pipeline from being booked under this source's name.
    if (m_attempt == 0 || m_manager->currentAttempt() != m_attempt || !m_manager->currentVariant())
        return;
    const Reading reading = readVariant(m_manager, m_kind);
    // Counters only grow; a late element's restart must not take back what was counted.
    m_latest.counts.raiseTo(reading.counts);
    // Jitter and mute are momentary values, so the newest reading replaces the old one even when
    // it is lower.
    m_latest.jitterMs = reading.jitterMs;
    m_latest.muted = reading.muted;

    PictureReading picture;
    picture.source = m_source;
    picture.web = m_kind == HostPortSettings::Kind::Web;
    picture.shown = m_latest.counts.framesShown;
    picture.dropped = m_latest.counts.framesDropped;
    readPictureCaps(m_manager->currentVariant()->pipeline(), &picture);
    const PlayingStreams playing = m_manager->currentVariant()->playingStreams();
    picture.program = playing.program;
    picture.language = playing.language;
    emit pictureRead(picture);
}

void ReceptionSampler::flush()
{
    // For a pipeline that has already gone, the sample is made from the readings kept in m_latest.
    if (m_attempt != 0)
        read();
    emitSample();
}

// Unlike flush(), drops the sample still owed. With the attempt back at 0, the next Playing starts
// a new count even for the same pipeline.
void ReceptionSampler::reset()
{
    m_readTimer.stop();
    m_periodTimer.stop();
    m_attempt = 0;
    m_pending = false;
}

void ReceptionSampler::emitSample()
{
    if (!m_pending)
        return;
    ReceptionSample sample;
    sample.source = m_source;
    sample.kind = m_kind;
    // restart() returns the time elapsed and starts the next interval in one step, leaving no gap
    // between samples.
    sample.intervalMs = m_sinceSample.restart();
    sample.interval = m_latest.counts.since(m_sampled.counts);
    sample.bytesTotal = m_latest.counts.bytes;
    sample.packetsTotal = m_latest.counts.packets;
    sample.jitterMs = m_latest.jitterMs;
    // Bits per millisecond equal kilobits per second: 750000 bytes in 60000 ms make 100. An
    // interval of 0 ms gives 0 instead of a division by zero.
    sample.bitrateKbps = sample.intervalMs > 0 ? double(sample.interval.bytes) * 8.0 / double(sample.intervalMs) : 0.0;
    sample.muted = m_latest.muted;
    // The next difference starts from exactly these counts, so nothing is reported twice or left
    // out.
    m_sampled = m_latest;
    // After the source's pipeline went, its last sample was its end.
    m_pending = m_attempt != 0;
    emit sampled(sample);
}

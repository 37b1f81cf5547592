/*
 * Connects two handlers to a variant's update signal: the first passes the four numbers on, the
 * second samples the loss counts and reports totals and rates. Qt calls them in the order they
 * were connected, which puts the byte counts first. Both hold the plain host pointer, so the host
 * must outlive the variant's signals.
 */
#include "pipelines/statisticsrelay.h"

#include <memory>

#include "pipelines/lossstatistics.h"
#include "pipelines/pipelinehelper.h"
#include "pipelines/pipelinehost.h"

void StatisticsRelay::connect(PipelineHelper *variant, PipelineHost *host)
{
    QObject::connect(variant, &PipelineHelper::update, variant,
                     [host](ulong a0, ulong a1, ulong a2, ulong a3) { host->onStatistics(a0, a1, a2, a3); });
    // After the byte counts.
    auto meter = std::make_shared<LossMeter>();
    // The handler's copy of the shared pointer keeps the meter, and with it the history behind the
    // rates, alive as long as the connection. Each variant starts with a fresh meter.
    QObject::connect(variant, &PipelineHelper::update, variant, [variant, meter, host]() {
        meter->add(readLossCounts(variant->pipeline()));
        // Read after add, so the totals include the sample just taken.
        const LossCounts counts = meter->latest();
        host->onLossStatistics(counts.lost, meter->perMinute(&LossCounts::lost), counts.recovered,
                               meter->perMinute(&LossCounts::recovered), counts.unrecovered,
                               meter->perMinute(&LossCounts::unrecovered));
    });
}

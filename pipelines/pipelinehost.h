#pragma once

#include <QtGlobal>

// What the pipeline manager asks of the program above it: the application object
// implements it, the media tests pass none.
class PipelineHost
{
public:
    virtual ~PipelineHost() = default;

    // Failures tolerated before the failure page; 0 means no limit.
    virtual int maximumFailureCount() const = 0;
    // The statistics quadruple of the current variant, at its own tick.
    virtual void onStatistics(ulong a0, ulong a1, ulong a2, ulong a3) = 0;
    // Totals and rates per minute: lost before the decoder, recovered and not by FEC.
    virtual void onLossStatistics(quint64 lost, double lostPerMinute, quint64 recovered, double recoveredPerMinute,
                                  quint64 unrecovered, double unrecoveredPerMinute) = 0;
    // The failure limit was reached.
    virtual void onPipelineFailed() = 0;
};

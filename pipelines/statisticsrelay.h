#pragma once

class PipelineHelper;
class PipelineHost;

// Hands a variant's statistics to the application at the variant's own tick: the byte
// totals, then the loss counts with their rates over the last minute.
class StatisticsRelay
{
public:
    // The connections go with the variant.
    static void connect(PipelineHelper *variant, PipelineHost *host);
};

#pragma once

#include <QString>

#include <memory>

#include "core/hostportsettings.h"

class JsonLogger;
class PipelineHelper;

// Picks the variant that plays a source, checks the source first (a link comes from any web
// page, and the passthrough description is text) and builds the variant's pipeline.
class VariantFactory
{
public:
    // The variant with its pipeline built, or none and why.
    struct Built
    {
        std::unique_ptr<PipelineHelper> variant;
        // How long the source may go without a picture.
        int timeoutMs = 0;
        // For the status line when there is no variant.
        QString refusal;
        // The refusal holds whatever is tried: the source can never play.
        bool permanent = false;
    };

    explicit VariantFactory(JsonLogger *jsonLogger);

    // `source` null (none, or one without host or port): the test pattern when
    // `testPattern`, otherwise nothing.
    Built create(const HostPortSettings *source, bool testPattern, const QString &webinarId) const;

    // How long a multicast source may stay silent, as its variant will watch it.
    static int timeoutMs(const HostPortSettings &source);

    // `timeoutText`: udpsrc's time-out in nanoseconds, in digits; `timeoutMs` the same for the watch.
    static Built passthrough(const QString &host, int port, const QString &timeoutText, int timeoutMs);

private:
    Built fec(const HostPortSettings &source, const QString &webinarId) const;
    static Built web(const HostPortSettings &source);
    static Built finish(std::unique_ptr<PipelineHelper> variant, int timeoutMs);
    static Built refuse(const QString &reason, bool permanent = true);

    JsonLogger *m_jsonLogger = nullptr;
};

#pragma once

#include <QByteArray>
#include <QString>

#include "tools/report/recordreader.h"

struct BroadcastSummary;

// One self-contained page per broadcast: inline style and SVG, no script, nothing fetched.
class HtmlReport
{
public:
    // The colours of the charts; the browser test looks for them on the screen.
    static constexpr const char *kViewersColour = "#1f6fd1";
    static constexpr const char *kJoinColour = "#1e9e4a";
    static constexpr const char *kMulticastColour = "#7a3fd1";
    static constexpr const char *kWebColour = "#f08a00";
    static constexpr const char *kLossColour = "#d62828";

    // A file name for the broadcast's page that is safe on any file system and differs
    // between broadcasts whose ids differ.
    static QString fileName(const QString &webinarId);

    static QByteArray page(const BroadcastSummary &broadcast, const RecordReader::Stats &stats);
};

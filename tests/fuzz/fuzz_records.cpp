// Collected records come from every desktop and through the journal and a collector: any
// bytes must be counted and skipped or read, and the page written, without a crash.
#include <QBuffer>
#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

#include "tools/report/broadcastsummary.h"
#include "tools/report/htmlreport.h"
#include "tools/report/linereader.h"
#include "tools/report/recordreader.h"
#include "tools/report/reportaggregator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&input);
    buffer.open(QIODevice::ReadOnly);
    // A small bound, so the fuzzer reaches the long-line path with short inputs.
    LineReader lines(&buffer, 4096);
    RecordReader reader;
    ReportAggregator aggregator;
    QByteArray line;
    Record record;
    for (LineReader::Result result; (result = lines.next(&line)) != LineReader::Result::End;) {
        if (result == LineReader::Result::TooLong)
            reader.skipTooLong();
        else if (reader.read(line, &record))
            aggregator.add(record);
    }
    const RecordReader::Stats &stats = reader.stats();
    if (stats.records + stats.skipped != stats.lines)
        __builtin_trap();
    for (const BroadcastSummary &broadcast : aggregator.broadcasts()) {
        if (HtmlReport::page(broadcast, stats).isEmpty() || HtmlReport::fileName(broadcast.webinarId).contains('/'))
            __builtin_trap();
    }
    return 0;
}

// tamso-report: reads collected reception records and writes one HTML page per broadcast.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

#include "tools/report/broadcastsummary.h"
#include "tools/report/htmlreport.h"
#include "tools/report/linereader.h"
#include "tools/report/recordreader.h"
#include "tools/report/reportaggregator.h"

namespace {
// Values are the process exit status, so scripts depend on them. They must stay in step with the
// status line in the help text.
enum ExitStatus { kWritten = 0, kNoRecords = 1, kUsageOrIoError = 2 };

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Feeds lines to the reader until the device gives no more. One Record is reused for all lines,
// and a refused line may leave it half filled, so it goes to the aggregator only when read()
// returns true.
bool readDevice(QIODevice *device, RecordReader &reader, ReportAggregator &aggregator)
{
    LineReader lines(device, RecordReader::kMaxLineBytes);
    QByteArray line;
    Record record;
    for (;;) {
        switch (lines.next(&line)) {
        case LineReader::Result::End:
            return true;
        case LineReader::Result::TooLong:
            // The reader never sees the text of such a line, so it has to be told in order to
            // count it.
            reader.skipTooLong();
            break;
        case LineReader::Result::Line:
            if (reader.read(line, &record))
                aggregator.add(record);
            // Leaves only the switch; the loop ends through the return at End.
            break;
        }
    }
}

bool readInput(const QString &name, RecordReader &reader, ReportAggregator &aggregator)
{
    QFile file;
    // The comma operator sets the name before opening, which keeps both cases in one expression.
    // Standard input gives the file no name, so the message below prints the argument instead.
    const bool opened = name == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                   : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) {
        err() << "tamso-report: cannot read " << name << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return readDevice(&file, reader, aggregator);
}

bool writePage(const QDir &folder, const BroadcastSummary &broadcast, const RecordReader::Stats &stats)
{
    QSaveFile file(folder.filePath(HtmlReport::fileName(broadcast.webinarId)));
    // QSaveFile writes to a temporary file and puts it in place on commit(). When open, write or
    // commit fails, the chain stops there and a page from an earlier run stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(HtmlReport::page(broadcast, stats)) < 0 || !file.commit()) {
        err() << "tamso-report: cannot write " << file.fileName() << ": " << file.errorString() << Qt::endl;
        return false;
    }
    QTextStream(stdout) << file.fileName() << Qt::endl;
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tamso-report"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads the reception records that Tamso viewers write (the JSON log, journalctl -o json, or the "
        "collector's files; one JSON object per line, shapes mixed freely) and writes one HTML page per "
        "broadcast into the output folder, named broadcast-<webinar id>.html. Lines that hold no record are "
        "counted and skipped; the page and standard error say why.\n\n"
        "Exit status: 0 pages written, 1 no records found, 2 usage or input/output error."));
    parser.addHelpOption();
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Folder for the pages (made when missing; default: the current one)."), QStringLiteral("folder"),
        QStringLiteral("."));
    parser.addOption(output);
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Files to read; none or - reads standard input."),
                                 QStringLiteral("[file...]"));
    // parse() is used because process() would end the program itself with status 1 on a bad
    // option, and here 1 means that no records were found. The price is that help has to be
    // handled by hand below.
    if (!parser.parse(QCoreApplication::arguments())) {
        err() << "tamso-report: " << parser.errorText() << "\n" << parser.helpText();
        return kUsageOrIoError;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << parser.helpText();
        return kWritten;
    }

    QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty())
        inputs << QStringLiteral("-");
    RecordReader reader;
    ReportAggregator aggregator;
    bool ok = true;
    // The call stands before "&& ok" so that it runs even after a failure: with inputs a, b, c and
    // b unreadable, c is still read and its lines counted, and ok ends false.
    for (const QString &input : qAsConst(inputs))
        ok = readInput(input, reader, aggregator) && ok;

    const RecordReader::Stats &stats = reader.stats();
    err() << "tamso-report: " << stats.lines << " lines, " << stats.records << " records, " << stats.skipped
          << " lines skipped" << Qt::endl;
    for (auto it = stats.skippedBy.cbegin(); it != stats.skippedBy.cend(); ++it)
        err() << "  skipped " << it.value() << ": " << it.key() << Qt::endl;
    // One unreadable input means no pages at all, since they would be built from part of the data.
    // The counts above are printed first either way.
    if (!ok)
        return kUsageOrIoError;
    if (aggregator.broadcasts().isEmpty()) {
        err() << "tamso-report: no records" << Qt::endl;
        return kNoRecords;
    }

    const QDir folder(parser.value(output));
    // mkpath(".") makes the folder itself with any missing parents, and succeeds when it already
    // exists.
    if (!folder.mkpath(QStringLiteral("."))) {
        err() << "tamso-report: cannot make the folder " << folder.path() << Qt::endl;
        return kUsageOrIoError;
    }
    for (const BroadcastSummary &broadcast : aggregator.broadcasts()) {
        // Stops at the first failure; pages committed before it remain.
        if (!writePage(folder, broadcast, stats))
            return kUsageOrIoError;
    }
    return kWritten;
}

/*
 * Keeps one process-wide clock and one atomic flag for each mark, and logs the elapsed time when a
 * mark is first reached. The clock starts during static initialisation; frameSwapped() derives its
 * two marks from the window's swaps. Flags are set but not cleared, so a mark is logged once in
 * the life of the process.
 */
#include "diagnostics/startuptimeline.h"

#include <QDebug>
#include <QElapsedTimer>

#include <atomic>

namespace {
// Built on first call, so the initialiser below can start it whatever order the program's files
// are initialised in.
QElapsedTimer &origin()
{
    static QElapsedTimer timer;
    return timer;
}

// Started while the program's libraries initialise, before main().
const bool originStarted = (origin().start(), true);

std::atomic<bool> marks[int(StartupTimeline::Mark::Count)];
} // namespace

void StartupTimeline::mark(Mark mark)
{
    // exchange() sets the flag and reads its old value in one step, so of two threads reaching a
    // mark together only one logs it. Count is tested first because it would index past the array.
    if (mark == Mark::Count || marks[int(mark)].exchange(true))
        return;
    qInfo().noquote() << QStringLiteral("Start-up: %1 at %2 ms").arg(QLatin1String(name(mark))).arg(elapsedMs());
}

bool StartupTimeline::isMarked(Mark mark)
{
    return mark != Mark::Count && marks[int(mark)].load();
}

void StartupTimeline::frameSwapped()
{
    mark(Mark::WindowFirstFrame);
    if (isMarked(Mark::FirstFrameAtSink))
        mark(Mark::FirstFrameShown);
}

qint64 StartupTimeline::elapsedMs()
{
    // Zero for a caller that runs in another file's static initialiser before the clock has
    // started.
    return originStarted ? origin().elapsed() : 0;
}

const char *StartupTimeline::name(Mark mark)
{
    switch (mark) {
    case Mark::ProcessStart:
        return "process start";
    case Mark::WindowShown:
        return "window shown";
    case Mark::SceneGraphReady:
        return "scene graph ready";
    case Mark::WindowFirstFrame:
        return "window's first frame";
    case Mark::PipelineBuilt:
        return "pipeline built";
    case Mark::PlayRequested:
        return "pipeline asked to play";
    case Mark::PipelinePlaying:
        return "pipeline PLAYING";
    case Mark::FirstPacket:
        return "first packet";
    case Mark::FirstKeyFrame:
        return "first key frame";
    case Mark::FirstDecodedFrame:
        return "first decoded frame";
    case Mark::FirstFrameAtSink:
        return "first frame at the video sink";
    case Mark::FirstFrameShown:
        return "first frame shown";
    case Mark::Count:
        break;
    }
    return "?";
}

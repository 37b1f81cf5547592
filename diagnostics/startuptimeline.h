#pragma once

#include <QtGlobal>

// The marks of one start, from the process's start to the first picture on the screen, each
// logged once with the milliseconds since the start: where a slow join spends its time.
// mark() may be called from any thread.
class StartupTimeline
{
public:
    enum class Mark {
        ProcessStart,
        WindowShown,
        SceneGraphReady,
        WindowFirstFrame,
        PipelineBuilt,
        PlayRequested,
        PipelinePlaying,
        FirstPacket,
        FirstKeyFrame,
        FirstDecodedFrame,
        FirstFrameAtSink,
        FirstFrameShown,
        Count
    };

    static void mark(Mark mark);
    static bool isMarked(Mark mark);
    // The window swapped a frame: the first one after a picture reached the sink shows it.
    static void frameSwapped();
    static qint64 elapsedMs();
    static const char *name(Mark mark);
};

#pragma once

#include <mutex>

#include <gst/gst.h>

#include "pipelines/streamchoice.h"

// Carries out a StreamChoice on a transport stream's demultiplexer "demux": the programme by
// its number, the sound by its language, which the demultiplexer knows when it adds the
// stream's pad. Until the wanted language comes, the first sound is linked as usual; a later
// sound of the wanted language takes its branch when it has the same format. Installed before
// the other pad handlers of the demultiplexer, so they see the links it made. Its callbacks run
// on streaming threads; the owner keeps it until the pipeline has stopped.
class StreamSelection
{
public:
    explicit StreamSelection(const StreamChoice &choice);

    // False, logged, when the pipeline has no "demux".
    bool install(GstElement *pipeline);
    // Any thread.
    PlayingStreams playing() const;

private:
    static void pad_added_cb(GstElement *demux, GstPad *pad, gpointer data);
    static void no_more_pads_cb(GstElement *demux, gpointer data);
    void onPad(GstElement *demux, GstPad *pad);
    // False when the first sound keeps playing.
    bool takeBranch(GstElement *demux, GstPad *pad, const QString &mediaType);

    const StreamChoice m_choice;
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    PlayingStreams m_playing;
    bool m_audioSeen = false;
    bool m_languageFound = false;
};

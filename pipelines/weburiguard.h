#pragma once

// Makes every address that is not http or https unreadable to GStreamer in this process: a
// source element of the highest rank takes each such address that anything (a playlist's
// variant, key or rendition line, whichever demuxer reads it) turns into a source, and
// refuses to start, with a reason in the log and on the bus. The viewer's own pipelines
// name their elements and never read addresses of another kind.
class WebUriGuard
{
public:
    // Once, before the first web stream; later calls do nothing. False when it could not
    // be put in place.
    static bool install();
};

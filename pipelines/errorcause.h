#pragma once

#include <gst/gst.h>

#include <QString>

// What an error message tells about its cause beyond GStreamer's own text, which is often
// only "Internal data stream error": the HTTP status a web server answered, or the
// certificate that was not trusted, or what the program found wrong with the stream itself
// (a `ViewerError`). Read on the bus thread, put into words on the GUI thread.
class ErrorCause
{
public:
    enum class Kind { Unknown, HttpStatus, UntrustedCertificate, NotPlayable };

    static ErrorCause of(GstMessage *error);

    // The status line's sentence about `source`; empty when the cause is unknown.
    QString sentence(const QString &source) const;

    Kind kind = Kind::Unknown;
    int httpStatus = 0;
    QString host;
    QString problem;
    QString told;
};

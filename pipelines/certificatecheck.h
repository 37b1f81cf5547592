#pragma once

#include <gst/gst.h>

#include <QString>

#include "core/gstref.h"

// GIO stays out of headers that Qt code includes (its members named "signals").
typedef struct _GTlsDatabase GTlsDatabase;

// The system's trust store, asked on behalf of a web stream's sources. The HTTP source
// says only that its stream stopped when a server's certificate is refused, so a refusal
// is posted on the pipeline's bus as an error of its own, naming the host and the problem,
// before the source's.
class CertificateCheck
{
public:
    // For the `tls-database` of the pipeline's web sources; null when the system has no
    // trust store, and the sources keep their own.
    static GObjectRef<GTlsDatabase> create(GstElement *pipeline);
    // What is wrong with a certificate, in the program's words.
    static QString problemText(unsigned flags);
    // The host and problem of such an error; false for any other message.
    static bool parse(GstMessage *error, QString *host, QString *problem);
};

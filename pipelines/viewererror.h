#pragma once

#include <QString>

#include <gst/gst.h>

// An error the program itself posts on a pipeline's bus, in words a viewer can read: the
// status line shows its text as it is, where GStreamer's own errors read only as "an error".
class ViewerError
{
public:
    static void post(GstElement *element, GQuark domain, gint code, const QString &text);
    // The text of an error message posted so; empty for any other message.
    static QString textOf(GstMessage *message);
};

/*
 * Errors the program posts itself carry an empty structure with a fixed name as their details;
 * reading a message back looks for that name, so an error without it yields an empty string.
 */
#include "pipelines/viewererror.h"

#include "core/gstref.h"

namespace {
// The mark in the message's details.
const char *const detailsName = "tamso-viewer-error";
} // namespace

void ViewerError::post(GstElement *element, GQuark domain, gint code, const QString &text)
{
    const GErrorRef error(g_error_new_literal(domain, code, text.toUtf8().constData()));
    // The message takes the details.
    GstStructure *details = gst_structure_new_empty(detailsName);
    gst_element_post_message(element,
                             gst_message_new_error_with_details(GST_OBJECT(element), error.get(), nullptr, details));
}

QString ViewerError::textOf(GstMessage *message)
{
    if (!message || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR)
        return QString();
    // The structure still belongs to the message, so it is only borrowed; the error parsed out
    // below is a copy that has to be freed.
    Borrowed<const GstStructure> details = nullptr;
    gst_message_parse_error_details(message, &details);
    if (!details || !gst_structure_has_name(details, detailsName))
        return QString();
    GErrorRef error;
    gst_message_parse_error(message, outRef(error), nullptr);
    return QString::fromUtf8(error ? error->message : "");
}

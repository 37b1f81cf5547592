/*
 * Sorts an error message into one cause and later words it. The program's own errors are tried
 * first, then refused certificates, then the HTTP status; the first match decides.
 */
#include "pipelines/errorcause.h"

#include "pipelines/certificatecheck.h"
#include "pipelines/failuretext.h"
#include "pipelines/viewererror.h"

// Null or a message of another type gives Kind::Unknown, as does an error that matches nothing.
ErrorCause ErrorCause::of(GstMessage *error)
{
    ErrorCause cause;
    if (!error || GST_MESSAGE_TYPE(error) != GST_MESSAGE_ERROR)
        return cause;
    cause.told = ViewerError::textOf(error);
    if (!cause.told.isEmpty()) {
        cause.kind = Kind::NotPlayable;
        return cause;
    }
    if (CertificateCheck::parse(error, &cause.host, &cause.problem)) {
        cause.kind = Kind::UntrustedCertificate;
        return cause;
    }
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(error, &details);
    // Only 400 to 599 count as a cause: with 200 or 302 the kind stays Unknown and sentence()
    // returns an empty string.
    guint status = 0;
    // The HTTP source gives the server's answer with its error.
    if (details && gst_structure_get_uint(details, "http-status-code", &status) && status >= 400 && status < 600) {
        cause.kind = Kind::HttpStatus;
        cause.httpStatus = int(status);
    }
    return cause;
}

QString ErrorCause::sentence(const QString &source) const
{
    switch (kind) {
    case Kind::HttpStatus:
        return FailureText::httpStatus(source, httpStatus);
    case Kind::UntrustedCertificate:
        return FailureText::untrustedCertificate(source, host, problem);
    case Kind::NotPlayable:
        return FailureText::notPlayable(source, told);
    case Kind::Unknown:
        break;
    }
    return QString();
}

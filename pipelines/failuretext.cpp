/*
 * Builds the status line's sentences from a source name and the details of what went wrong. The
 * functions keep no state; they fill placeholders in fixed texts, and a few choose between texts
 * by status code or by the kind of bad address.
 */
#include "pipelines/failuretext.h"

QString FailureText::seconds(int ms)
{
    // Dividing by 1000.0 keeps fractions, and the default number format drops trailing zeros: 2500
    // gives "2.5" and 3000 gives "3".
    return QString::number(ms / 1000.0);
}

QString FailureText::silence(const QString &source, int timeoutMs)
{
    // Both texts go in with one arg() call, so a "%2" inside the source's own name is not taken
    // for a placeholder.
    return QStringLiteral("No signal from %1 for %2 s").arg(source, seconds(timeoutMs));
}

QString FailureText::noPicture(const QString &source, int timeoutMs)
{
    return QStringLiteral("Packets but no picture from %1 for %2 s").arg(source, seconds(timeoutMs));
}

QString FailureText::waitingForKeyFrame(const QString &source)
{
    return QStringLiteral("Waiting for the first key frame from %1 ...").arg(source);
}

QString FailureText::noRoute(const QString &group)
{
    return QStringLiteral("No route for multicast to %1 on this computer: ask IT to check the network connection")
        .arg(group);
}

QString FailureText::streamError(const QString &source)
{
    return QStringLiteral("Cannot receive %1: the stream stopped with an error (the log has the details)").arg(source);
}

QString FailureText::notPlayable(const QString &source, const QString &why)
{
    return QStringLiteral("Cannot play %1: %2").arg(source, why);
}

QString FailureText::refused(const QString &source, const QString &reason)
{
    return QStringLiteral("Cannot receive %1: %2").arg(source, reason);
}

QString FailureText::unusable(int position, int count, const QString &scheme, bool schemeRefused)
{
    // The position is told only when there is a choice: 2 of 3 gives "Source 2 of the link", 1 of
    // 1 gives "The link's source".
    const QString which = count > 1 ? QStringLiteral("Source %1 of the link").arg(position)
                                    : QStringLiteral("The link's source");
    // The scheme appears in this sentence only; without schemeRefused it is ignored and the
    // missing group and port are blamed.
    if (schemeRefused)
        return QStringLiteral("%1 is a %2 address: only multicast groups and http or https streams are played")
            .arg(which, scheme);
    return QStringLiteral("%1 has no group and port this viewer can use: check the link").arg(which);
}

QString FailureText::httpStatus(const QString &source, int status)
{
    // A live stream's playlist appears only once its encoder has started.
    if (status == 404 || status == 410)
        return QStringLiteral("Waiting for %1 to start: the server has no stream there yet (HTTP %2)")
            .arg(source)
            .arg(status);
    if (status == 401 || status == 403)
        return QStringLiteral("Cannot receive %1: the server refuses access (HTTP %2)").arg(source).arg(status);
    // Whatever the two groups above did not take ends here with its bare number, for example 500.
    return QStringLiteral("Cannot receive %1: the server answers HTTP %2").arg(source).arg(status);
}

QString FailureText::untrustedCertificate(const QString &source, const QString &host, const QString &problem)
{
    return QStringLiteral("Cannot receive %1: the certificate of %2 is not trusted (%3)").arg(source, host, problem);
}

QString FailureText::nameNotFound(const QString &source, const QString &name)
{
    return QStringLiteral("Cannot receive %1: the name %2 was not found").arg(source, name);
}

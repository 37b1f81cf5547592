#include "pipelines/failuretext.h"

QString FailureText::seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

QString FailureText::silence(const QString &source, int timeoutMs)
{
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

QString FailureText::refused(const QString &source, const QString &reason)
{
    return QStringLiteral("Cannot receive %1: %2").arg(source, reason);
}

QString FailureText::unusable(int position, int count, const QString &scheme, bool schemeRefused)
{
    const QString which = count > 1 ? QStringLiteral("Source %1 of the link").arg(position)
                                    : QStringLiteral("The link's source");
    if (schemeRefused)
        return QStringLiteral("%1 is a %2 address: only multicast groups and http or https streams are played")
            .arg(which, scheme);
    return QStringLiteral("%1 has no group and port this viewer can use: check the link").arg(which);
}

QString FailureText::nameNotFound(const QString &source, const QString &name)
{
    return QStringLiteral("Cannot receive %1: the name %2 was not found").arg(source, name);
}

#pragma once

#include <QString>

// The sentences the status line gives for a failed source, in the program's own words and
// naming the source as the link gave it; GStreamer's text goes to the log only.
class FailureText
{
public:
    static QString silence(const QString &source, int timeoutMs);
    static QString noPicture(const QString &source, int timeoutMs);
    // Not a failure: the video of `source` arrives and waits for its first key frame.
    static QString waitingForKeyFrame(const QString &source);
    // `group`: the multicast address without the port.
    static QString noRoute(const QString &group);
    static QString streamError(const QString &source);
    // `why`: what the program found wrong with the stream, in its own words.
    static QString notPlayable(const QString &source, const QString &why);
    // `reason`: the factory's, already in the program's words.
    static QString refused(const QString &source, const QString &reason);
    // A link's entry without a usable address: named by its place in the link (1-based).
    static QString unusable(int position, int count, const QString &scheme, bool schemeRefused);
    // `name`: the host name the link gave.
    static QString nameNotFound(const QString &source, const QString &name);
    // A web server's answer to the address (404 before a live stream has started).
    static QString httpStatus(const QString &source, int status);
    // `host`: the server whose certificate was refused; `problem`: what is wrong with it.
    static QString untrustedCertificate(const QString &source, const QString &host, const QString &problem);

private:
    static QString seconds(int ms);
};

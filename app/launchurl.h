#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/sitepolicy.h"
#include "core/hostportsettings.h"

// What one launch URL says, read without touching the application object. A launch
// URL can come from any web page, so everything here is input from a stranger.
class LaunchUrl
{
public:
    // Items that act on the program at their place in the query.
    enum class Action {
        PerfLog,
        AppLog,
        GstLog,
        WebinarId,
        MulticastIface,
        Trace,
        FailureMessageUrl,
        MaximumFailureCount,
        ProgramNumber,
        AudioLanguage
    };

    // `timeoutSeconds` is the time-out in force before this URL; `policy` says what the
    // site does not let a link change or name.
    static LaunchUrl parse(const QUrl &url, double timeoutSeconds, const SitePolicy &policy = SitePolicy());

    // A key the window shows (ccUrl, qaUrl, skin, logo, headerColor,
    // ignoreCertificateErrors, captions), with or without ":on" and the like.
    static bool isDisplaySettingKey(const QString &key);
    // A key this parse acts on itself.
    static bool isControlKey(const QString &key);

    bool hasQuery = false;
    bool hasGlobalUrl = false;
    // New sources in query order, time-outs already applied within this URL.
    QList<HostPortSettings> sources;
    // The time-out in force after this URL.
    double timeoutSeconds = 5.0;
    // The last valid timeout item, which also applies to every earlier source.
    bool hasValidTimeout = false;
    double validTimeoutSeconds = 0.0;
    // Items kept as settings (display settings and the keys acted on), in query order.
    QList<QPair<QString, QString>> properties;
    QList<QPair<Action, QString>> actions;
    // Keys that are neither, in query order; never reach the window.
    QStringList refusedKeys;
    // Keys the site policy fixes, in query order; they act on nothing.
    QStringList lockedKeys;
};

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QUrl;

// What the administrator fixes for every user of the machine: settings that no user file,
// environment variable or link can change, and the hosts and multicast ranges a link may
// name. Read from "policy.ini", in the line format of "tamso.ini".
class SitePolicy
{
public:
    static QString fileName();

    // The lines of `content`; `source` names the file in the warnings.
    static SitePolicy parse(const QByteArray &content, const QString &source);

    // The setting a line's key sets: keys that begin with "qaUrl" or "ccUrl" set those.
    static QString settingOf(const QString &key);
    // The setting a link's key changes, or an empty text for a key no policy can fix.
    static QString settingOfLinkKey(const QString &linkKey);
    // A switch that counts by its presence alone in a user's file.
    static bool isSwitch(const QString &setting);
    // An explicit "off" for a switch.
    static bool isOff(const QString &value);

    bool fixes(const QString &setting) const;
    bool fixesLinkKey(const QString &linkKey) const;
    // The fixed settings with their values, in file order.
    const QList<QPair<QString, QString>> &fixedLines() const { return m_fixed; }

    // Without a list every host and range is allowed; an empty or unreadable list allows none.
    bool restrictsWebHosts() const { return m_hostsListed; }
    bool restrictsMulticast() const { return m_rangesListed; }
    // Whether a link may name `address` as a web stream or a panel page; `reason` says why not.
    bool allowsWebAddress(const QString &address, QString *reason) const;
    bool allowsHost(const QString &host) const;
    bool allowsGroup(const QHostAddress &group) const;

private:
    QList<QPair<QString, QString>> m_fixed;
    bool m_hostsListed = false;
    QStringList m_hosts;
    bool m_rangesListed = false;
    QList<QPair<QHostAddress, int>> m_ranges;
};

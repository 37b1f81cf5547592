/*
 * Turns the lines of a policy text into fixed settings, a host list and a list of multicast
 * ranges, and answers questions about links against them. Parsing reduces each key to a setting
 * name, and a link's key is mapped to the same names before the lookup, so the two mappings must
 * agree. Hosts from the policy and hosts from links pass through one normalising function and are
 * compared as plain text. A flag beside each list tells a missing list, which allows everything,
 * from one that matches nothing.
 */
#include "app/sitepolicy.h"

#include <algorithm>

#include <QDebug>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>

namespace {
const char *const switches[] = {"appLog",         "jsonLog",       "useTestPattern",
                                "writeToConsole", "simulateStats", "ignoreRemoteSessionDetection"};

// The link's keys whose setting goes by another name.
const QPair<const char *, const char *> linkSettings[] = {
    {"perfLog", "jsonLog"},
    {"multicastIface", "TAMSO_MULTICAST_INTERFACE"},
    {"appLog", "appLog"},
    {"trace", "trace"},
    {"failureMessageUrl", "failureMessageUrl"},
    {"maximumFailureCount", "maximumFailureCount"},
    {"programNumber", "TAMSO_PROGRAM_NUMBER"},
    {"audioLanguage", "TAMSO_AUDIO_LANGUAGE"},
};

// Matched on the part of a link's key before its first colon, and the setting keeps that name:
// "ccUrl:x" gives "ccUrl".
const char *const displayKeys[] = {"ccUrl",   "qaUrl", "skin", "logo", "headerColor", "ignoreCertificateErrors",
                                   "captions"};

QStringList listItems(const QString &value)
{
    // A run of commas and white space counts as one separator, so "a.org, b.org" gives two items
    // and a blank value gives none.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    return value.split(separators, Qt::SkipEmptyParts);
}

// A host as the link's address gives it: lower case, international names in their ASCII form.
QString hostForm(QString host)
{
    host = host.toLower();
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    // The conversion gives an empty result for a name it cannot encode; the lower-case text then
    // stands in, so such a name can still match an identical entry.
    const QByteArray ace = QUrl::toAce(host);
    return ace.isEmpty() ? host : QString::fromLatin1(ace);
}
} // namespace

QString SitePolicy::fileName()
{
    return QStringLiteral("policy.ini");
}

QString SitePolicy::settingOf(const QString &key)
{
    // A prefix test, so every key that begins with "qaUrl" falls together into one setting; other
    // keys pass unchanged.
    for (const char *prefix : {"qaUrl", "ccUrl"}) {
        if (key.startsWith(QLatin1String(prefix)))
            return QLatin1String(prefix);
    }
    return key;
}

QString SitePolicy::settingOfLinkKey(const QString &linkKey)
{
    // These keys must match whole, with any colon part included; only the display keys below are
    // cut at the colon.
    for (const auto &entry : linkSettings) {
        if (linkKey == QLatin1String(entry.first))
            return QLatin1String(entry.second);
    }
    const QString name = linkKey.section(QLatin1Char(':'), 0, 0);
    for (const char *key : displayKeys) {
        if (name == QLatin1String(key))
            return name;
    }
    return QString();
}

bool SitePolicy::isSwitch(const QString &setting)
{
    for (const char *name : switches) {
        if (setting == QLatin1String(name))
            return true;
    }
    return false;
}

// Case and surrounding blanks do not matter, so " No " is off. An empty value is not off.
bool SitePolicy::isOff(const QString &value)
{
    const QString word = value.trimmed().toLower();
    return word == QLatin1String("off") || word == QLatin1String("false") || word == QLatin1String("0")
        || word == QLatin1String("no");
}

SitePolicy SitePolicy::parse(const QByteArray &content, const QString &source)
{
    SitePolicy policy;
    QTextStream stream(content);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // Only the first "=" splits, so a value may contain more of them. Without one the index is
        // -1, for which left() returns the whole line: a bare "trace" becomes a key with an empty
        // value.
        const int equals = line.indexOf(QLatin1Char('='));
        const QString key = line.left(equals);
        const QString value = equals < 0 ? QString() : line.mid(equals + 1);
        if (key.isEmpty() || key.startsWith(QLatin1Char('#')))
            continue;
        if (key == QLatin1String("allowedWebHosts")) {
            // Set before the items are read, so a line without items still restricts. Repeated
            // lines add to the list, unlike fixed settings, where the last line wins.
            policy.m_hostsListed = true;
            for (const QString &item : listItems(value)) {
                // The leading dot marks an entry that covers subdomains. It is taken off before
                // normalising and put back after: ".Example.org" is stored as ".example.org".
                const bool suffix = item.startsWith(QLatin1Char('.'));
                policy.m_hosts.append((suffix ? QStringLiteral(".") : QString()) + hostForm(item.mid(suffix ? 1 : 0)));
            }
        } else if (key == QLatin1String("allowedMulticast")) {
            policy.m_rangesListed = true;
            for (const QString &item : listItems(value)) {
                const QPair<QHostAddress, int> range = QHostAddress::parseSubnet(item);
                // A null address is how parseSubnet reports text it cannot read. The item is
                // dropped, but the list stays in force.
                if (range.first.isNull())
                    qWarning() << "Skipping " << item << " in allowedMulticast of " << source << ": not a CIDR range";
                else
                    policy.m_ranges.append(range);
            }
        } else {
            const QString setting = settingOf(key);
            // An earlier line for the same setting is removed first, so each setting occurs once,
            // at the place of its last line.
            policy.m_fixed.erase(std::remove_if(policy.m_fixed.begin(), policy.m_fixed.end(),
                                                [&](const QPair<QString, QString> &f) { return f.first == setting; }),
                                 policy.m_fixed.end());
            policy.m_fixed.append({setting, value});
        }
    }
    return policy;
}

bool SitePolicy::fixes(const QString &setting) const
{
    for (const auto &fixed : m_fixed) {
        if (fixed.first == setting)
            return true;
    }
    return false;
}

bool SitePolicy::fixesLinkKey(const QString &linkKey) const
{
    const QString setting = settingOfLinkKey(linkKey);
    return !setting.isEmpty() && fixes(setting);
}

bool SitePolicy::allowsHost(const QString &host) const
{
    if (!m_hostsListed)
        return true;
    const QString form = hostForm(host);
    // A host that is empty, or only dots, is refused here; otherwise it would match an entry made
    // of a lone dot.
    if (form.isEmpty())
        return false;
    for (const QString &allowed : m_hosts) {
        // The entry ".example.org" matches "tv.example.org" and "example.org" itself, but not
        // "myexample.org", because the dot is part of the compared ending. An entry without the
        // dot must match exactly.
        if (allowed.startsWith(QLatin1Char('.')) ? (form.endsWith(allowed) || form == allowed.mid(1)) : form == allowed)
            return true;
    }
    return false;
}

// Without a host list nothing is checked, not even the scheme. The reason is written only on
// refusal, and the pointer must then be valid.
bool SitePolicy::allowsWebAddress(const QString &address, QString *reason) const
{
    if (!m_hostsListed)
        return true;
    // The window's web engine reads an address its own way; only one both read alike is taken.
    static const QRegularExpression unusual(QStringLiteral("[\\\\\\s\\x00-\\x1f\\x7f]"));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The raw text is searched for backslashes, white space and control characters, not the parsed
    // address, since parsing could already have changed them.
    if (address.contains(unusual) || !url.isValid()) {
        *reason = QStringLiteral("it is no plain web address");
    } else if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        *reason = QStringLiteral("the site policy allows only http and https addresses");
    } else if (!allowsHost(url.host(QUrl::FullyEncoded))) {
        *reason = QStringLiteral("the host %1 is not allowed by the site policy").arg(url.host(QUrl::FullyEncoded));
    } else {
        return true;
    }
    return false;
}

bool SitePolicy::allowsGroup(const QHostAddress &group) const
{
    if (!m_rangesListed)
        return true;
    for (const auto &range : m_ranges) {
        if (group.isInSubnet(range))
            return true;
    }
    return false;
}

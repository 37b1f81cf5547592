/*
 * Keeps an ordered list of sources and the index of the current one. A launch takes three steps:
 * announce collects sources, takeAnnouncements turns the collection into the launch, and
 * putLaunchFirst reorders the list by it. What is announced between the last two steps waits for
 * the next request. Entries are compared with sameSource, so a known source can come back with
 * another time-out.
 */
#include "pipelines/sourcelist.h"

#include <QUrl>

#include <algorithm>

#include "network/multicastendpoint.h"

// The index is worked out from m_sources, not from the moved-from argument, which relies on
// m_sources being declared before m_currentIndex.
SourceList::SourceList(QList<HostPortSettings> initial)
    : m_sources(std::move(initial))
    , m_currentIndex(m_sources.isEmpty() ? -1 : 0)
{
}

const HostPortSettings *SourceList::at(int index) const
{
    // The pointer leads into the list itself, so do not keep it across announce or putLaunchFirst,
    // which change the list.
    return index >= 0 && index < m_sources.size() ? &m_sources.at(index) : nullptr;
}

int SourceList::indexIn(const QList<HostPortSettings> &list, const HostPortSettings &source)
{
    const auto found = std::find_if(list.cbegin(), list.cend(),
                                    [&source](const HostPortSettings &entry) { return entry.sameSource(source); });
    return found == list.cend() ? -1 : int(found - list.cbegin());
}

int SourceList::indexOf(const HostPortSettings &source) const
{
    return indexIn(m_sources, source);
}

void SourceList::announce(const HostPortSettings &source)
{
    const int index = indexOf(source);
    if (index < 0)
        m_sources.append(source);
    else
        m_sources[index].timeoutSeconds = source.timeoutSeconds;
    // Recorded even when the source was listed already, so that a launch can bring an old entry to
    // the front.
    m_announced.append(source);
    if (m_currentIndex < 0)
        m_currentIndex = 0;
}

void SourceList::takeAnnouncements()
{
    if (m_announced.isEmpty())
        return;
    // Replaces a launch that was not carried out yet; without new announcements the older one
    // stays in place.
    m_launch = m_announced;
    m_announced.clear();
}

bool SourceList::putLaunchFirst()
{
    if (m_launch.isEmpty())
        return false;
    QList<HostPortSettings> ordered;
    for (const HostPortSettings &source : qAsConst(m_launch)) {
        const int index = indexOf(source);
        // The entry is taken from m_sources, which holds the newest time-out, and a source
        // announced twice is placed once. With A, B, C listed and C, A, C launched, this loop
        // gives C, A and the next one adds B.
        if (index >= 0 && indexIn(ordered, source) < 0)
            ordered.append(m_sources.at(index));
    }
    for (const HostPortSettings &entry : qAsConst(m_sources)) {
        if (indexIn(ordered, entry) < 0)
            ordered.append(entry);
    }
    m_sources = ordered;
    m_launch.clear();
    m_currentIndex = 0;
    return true;
}

QString SourceList::text(int index) const
{
    const HostPortSettings *source = at(index);
    return source ? text(*source) : QString();
}

QString SourceList::text(const HostPortSettings &source)
{
    // A web stream's host is its whole address.
    if (source.kind() == HostPortSettings::Kind::Web)
        return HostPortSettings::shownWebAddress(source.host);
    const MulticastEndpoint endpoint = MulticastEndpoint::fromHost(source.host, source.port);
    if (endpoint.isValid())
        return QStringLiteral("%1://%2").arg(source.protocol, endpoint.text());
    return QStringLiteral("%1://%2:%3").arg(source.protocol, source.host).arg(source.port);
}

bool SourceList::isWeb(int index) const
{
    const HostPortSettings *source = at(index);
    return source && source->kind() == HostPortSettings::Kind::Web;
}

const HostPortSettings *SourceList::firstMulticast() const
{
    const auto found = std::find_if(m_sources.cbegin(), m_sources.cend(),
                                    [](const HostPortSettings &entry) { return entry.isMulticast(); });
    return found == m_sources.cend() ? nullptr : &*found;
}

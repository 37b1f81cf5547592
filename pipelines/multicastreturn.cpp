#include "pipelines/multicastreturn.h"

#include <QDebug>

#include <algorithm>

#include "network/multicastendpoint.h"
#include "network/datagramshape.h"
#include "network/multicastwatch.h"
#include "pipelines/rtpfecclient.h"
#include "pipelines/sourcelist.h"

MulticastReturn::MulticastReturn(QObject *parent)
    : QObject(parent)
{
}

MulticastReturn::~MulticastReturn() = default;

void MulticastReturn::connecting(const SourceList &sources)
{
    if (!sources.isWeb(sources.currentIndex())) {
        m_watch.reset();
        m_lastMulticast = sources.currentText();
        return;
    }
    const HostPortSettings *first = sources.firstMulticast();
    if (m_watch || !first)
        return;
    const HostPortSettings watched = *first;
    // Where the source's own receiver would join: only the FEC pipeline names an interface.
    const QString iface = watched.kind() == HostPortSettings::Kind::Fec
        ? qEnvironmentVariable("TAMSO_MULTICAST_INTERFACE")
        : QString();
    // Only the source's own datagrams count as its return: a neighbour's on the group do not.
    const DatagramShape shape = watched.kind() == HostPortSettings::Kind::Fec
        ? DatagramShape::rtp({int(kVp8PayloadType), int(kUlpFecPayloadType)})
        : DatagramShape::transportStream();
    m_watch = std::make_unique<MulticastWatch>(MulticastEndpoint::fromHost(watched.host, watched.port), iface, shape,
                                               m_steadyMs);
    // Queued: the watch goes here, and it is still emitting.
    connect(
        m_watch.get(), &MulticastWatch::steady, this,
        [this, watched]() {
            m_watch.reset();
            emit multicastSteady(watched);
        },
        Qt::QueuedConnection);
}

void MulticastReturn::playing(const SourceList &sources)
{
    const QString source = sources.currentText();
    const bool web = sources.isWeb(sources.currentIndex());
    QString from;
    if (web && !m_servingWeb)
        from = m_lastMulticast;
    else if (!web && m_servingWeb)
        from = m_servingSource;
    if (!from.isEmpty()) {
        qInfo() << "Switched from" << from << "to" << source;
        emit sourceKindSwitched(from, source, web);
    }
    m_servingSource = source;
    m_servingWeb = web;
    if (!web) {
        m_returning = false;
        m_steadyMs = kFirstSteadyMs;
    }
}

void MulticastReturn::stopped()
{
    m_watch.reset();
    // Packets that come but do not play must not pull the viewer off the web stream again and again.
    if (!m_returning)
        return;
    m_returning = false;
    m_steadyMs = std::min(2 * m_steadyMs, kMaximumSteadyMs);
    qWarning() << "The multicast source did not play after the switch back; the next one waits for" << m_steadyMs
               << "ms of steady packets";
}

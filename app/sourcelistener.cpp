/*
 * Opens one receiver for each port of a target and keeps a tally per port. Batches from a receiver
 * reach the counting method with their port's index, are added to that tally and are then passed
 * on as this object's own signal. Tallies and receivers are filled in step, so one index serves
 * both.
 */
#include "app/sourcelistener.h"

#include <QDebug>

SourceListener::SourceListener(const CheckTarget &target, QObject *parent)
    : QObject(parent)
    , m_target(target)
{
    m_clock.start();
    if (!m_target.problem.isEmpty()) {
        qWarning() << "Not joining" << m_target.text << ":" << m_target.problem;
        // The port list stays empty here, and error() reports the target's problem instead.
        return;
    }
    for (int i = 0; i < m_target.ports.size(); ++i) {
        PortCount entry;
        entry.port = m_target.ports.at(i);
        auto receiver = std::make_unique<MulticastReceiver>(entry.port.endpoint, m_target.interfaceName);
        if (receiver->isReceiving()) {
            // The index is captured, not a pointer to the tally, because later push_back calls may
            // move the tallies.
            connect(receiver.get(), &MulticastReceiver::datagrams, this,
                    [this, i](const QVector<MulticastReceiver::Datagram> &batch) { count(i, batch); });
        } else {
            entry.error = receiver->error();
            qWarning() << "Cannot receive" << entry.port.endpoint.text() << "of" << m_target.text << ":" << entry.error;
        }
        // A port that failed is stored too, which keeps the indices equal to those of the target's
        // ports.
        m_ports.push_back(entry);
        m_receivers.push_back(std::move(receiver));
    }
}

SourceListener::~SourceListener() = default;

QString SourceListener::error() const
{
    if (!m_target.problem.isEmpty())
        return m_target.problem;
    for (const PortCount &entry : m_ports) {
        if (entry.joined())
            continue;
        // With a single port the bare error is enough; with several, the text names the port it
        // belongs to.
        if (m_ports.size() == 1)
            return entry.error;
        return QStringLiteral("port %1 (%2): %3").arg(entry.port.endpoint.port()).arg(entry.port.role, entry.error);
    }
    return QString();
}

void SourceListener::count(int portIndex, const QVector<MulticastReceiver::Datagram> &batch)
{
    PortCount &tally = m_ports.at(size_t(portIndex));
    if (tally.firstPacketMs < 0)
        tally.firstPacketMs = m_clock.elapsed();
    for (const MulticastReceiver::Datagram &datagram : batch) {
        ++tally.packets;
        tally.bytes += quint64(datagram.payload.size());
        // A datagram refused as RTP still counts in packets and bytes; a single one makes isRtp()
        // false for the port.
        if (!tally.rtp.add(datagram.payload, datagram.sender.toString()))
            ++tally.otherPackets;
    }
    emit datagrams(portIndex, batch);
}

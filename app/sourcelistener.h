#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

#include "app/checktarget.h"
#include "network/rtplosscounter.h"
#include "network/multicastreceiver.h"

// Joins every port of one source and counts what each receives: datagrams, bytes, the
// time to the first one and, where they are RTP, the loss their sequence numbers show.
class SourceListener : public QObject
{
    Q_OBJECT

public:
    struct PortCount
    {
        CheckTarget::Port port;
        QString error; // why it could not be joined; empty when joined
        quint64 packets = 0;
        quint64 bytes = 0;
        qint64 firstPacketMs = -1; // from the join; -1 while nothing came
        quint64 otherPackets = 0; // datagrams that were no RTP
        RtpLossCounter rtp;

        bool joined() const { return error.isEmpty(); }
        // Only RTP came: its loss means something.
        bool isRtp() const { return packets > 0 && otherPackets == 0; }
    };

    // Joins at once; the clock of the first packets starts here.
    explicit SourceListener(const CheckTarget &target, QObject *parent = nullptr);
    ~SourceListener() override;

    const CheckTarget &target() const { return m_target; }
    const std::vector<PortCount> &ports() const { return m_ports; }
    // The source's own problem, or the first port that could not be joined, as one line.
    QString error() const;
    bool joined() const { return error().isEmpty(); }

signals:
    void datagrams(int portIndex, const QVector<MulticastReceiver::Datagram> &batch);

private:
    void count(int portIndex, const QVector<MulticastReceiver::Datagram> &batch);

    CheckTarget m_target;
    std::vector<PortCount> m_ports;
    std::vector<std::unique_ptr<MulticastReceiver>> m_receivers;
    QElapsedTimer m_clock;
};

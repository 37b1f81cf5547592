#pragma once

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>

#include <bitset>

// Counts RTP packets of one port and tells how many were lost, from their sequence numbers.
// Each sender and synchronisation source numbers its packets on its own, so each is
// followed apart; a jump too big to be loss (a sender that restarted) starts a new run.
// Duplicates are received once; a packet that comes late fills its gap.
class RtpLossCounter
{
public:
    // Judged once at the end of a listening: the run starts at the lowest number seen.
    RtpLossCounter() = default;
    // For a count shown while the stream plays, which never goes back: a gap is loss once it is
    // `playbackAllowance` numbers behind the newest, and for good; numbers before the first
    // packet (late copies of what came before the viewer joined) are not expected at all.
    static RtpLossCounter whilePlaying();

    // A datagram shaped like RTP: version 2, a full header, not an RTCP packet type.
    static bool isRtp(const QByteArray &datagram);

    // Counts `datagram` from `sender`; false, counting nothing, when it is no RTP packet.
    bool add(const QByteArray &datagram, const QString &sender);

    quint64 received() const;
    // Packets the sequence numbers say were sent, from each stream's first to its highest.
    quint64 expected() const;
    // Expected but never received (while playing: gaps behind the allowance); at most expected.
    quint64 lost() const;

    // How far back a late packet is still told from a duplicate; above the largest jump.
    static constexpr int window = 4096;
    // While playing: about a second of a few Mbit/s, more than the jitter buffer waits.
    static constexpr int playbackAllowance = 1000;

private:
    struct Stream
    {
        qint64 first = 0; // extended sequence numbers: 16 bits plus the wraps seen
        qint64 highest = 0;
        quint64 received = 0; // different numbers only
        std::bitset<window> seen; // by extended number modulo the window, the last `window` of them
        // Runs ended by a restart of the sender.
        quint64 earlierExpected = 0;
        quint64 earlierLost = 0;
        quint64 earlierReceived = 0;

        // While playing: the numbers up to here are judged, and this many of them were missing.
        qint64 judged = 0;
        quint64 judgedLost = 0;

        quint64 runExpected() const { return quint64(highest - first + 1); }
        quint64 runLost() const { return runExpected() - received; }
        // Judges the numbers that fell `allowance` behind the highest.
        void judge(int allowance);
        // Marks `extended`; false when it was seen already.
        bool mark(qint64 extended);
        void startAt(quint16 sequence);
        static size_t slotOf(qint64 extended) { return size_t(((extended % window) + window) % window); }
    };

    bool m_playing = false;
    QHash<QPair<QString, quint32>, Stream> m_streams;
};

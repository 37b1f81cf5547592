#pragma once

#include <QByteArray>
#include <QtGlobal>

// What one peer sends the primary, checked as the bytes come and without a socket: an
// 8-byte header with the body's length, a body naming the server with the peer's kind and
// instance number under a checksum, then messages, each a 4-byte length and its bytes.
// On a held channel the primary answers a message that it holds it, and the peer's
// commit byte after that answer is what lets it through: a peer that gives up first
// takes its message back. The writer's half lives here too, so both ends share one format.
class HandshakeReader
{
public:
    enum Kind : qint8 { AnnounceNew = 1, AnnounceSecondary = 2, MessageChannel = 3, HeldMessageChannel = 4 };
    // Committed: the peer lets the held message through.
    enum Verdict { NeedMore, Accepted, MessageReady, Committed, Rejected };

    static constexpr qint64 kHeaderLength = 8;
    // Smallest body: empty name (4-byte length), kind, instance number, checksum.
    static constexpr qint64 kMinBodyLength = 4 + 1 + 4 + 2;
    // A valid body is a few dozen bytes; anything near this is not one of ours.
    static constexpr qint64 kMaxBodyLength = 64 * 1024;
    // A command line; the system allows far less for a single one.
    static constexpr quint32 kMaxMessageLength = 1024 * 1024;
    // The primary's answer to each whole message.
    static constexpr char kMessageAck = 0x06;
    // What follows a held message once its sender has the answer.
    static constexpr char kMessageCommit = 0x04;

    HandshakeReader() = default;
    explicit HandshakeReader(const QByteArray &serverName);

    // Adds bytes as they arrived; after a rejection nothing more is kept.
    void append(const QByteArray &bytes);
    // What the bytes so far make up next; call again until NeedMore or Rejected.
    Verdict next();

    bool isEstablished() const { return m_stage == Established || m_stage == AwaitingCommit; }
    // A message was announced whose commit has not come yet.
    bool isHolding() const { return m_stage == AwaitingCommit; }
    bool isRejected() const { return m_stage == Failed; }
    qint8 kind() const { return m_kind; }
    quint32 instanceId() const { return m_instanceId; }
    // The message that MessageReady announced.
    QByteArray takeMessage();
    // Bytes kept that make up nothing whole yet.
    qint64 pendingBytes() const { return m_buffer.size(); }
    // Why the peer was rejected; empty before.
    const char *rejection() const { return m_rejection; }

    static QByteArray encodeHandshake(const QByteArray &serverName, Kind kind, quint32 instanceNumber);
    static QByteArray encodeMessage(const QByteArray &message);

private:
    enum Stage : quint8 { AwaitingHeader, AwaitingBody, Established, AwaitingCommit, Failed };

    Verdict readHeader();
    Verdict readBody();
    Verdict readMessage();
    Verdict readCommit();
    Verdict reject(const char *why);

    QByteArray m_serverName;
    QByteArray m_buffer;
    QByteArray m_message;
    qint64 m_bodyLength = 0;
    quint32 m_instanceId = 0;
    qint8 m_kind = 0;
    Stage m_stage = AwaitingHeader;
    const char *m_rejection = "";
};

/*
 * Turns a peer's byte stream into verdicts and builds the same format for the sending end. Bytes
 * collect in one buffer through append(); next() hands it to the step for the current stage, which
 * cuts off a whole unit and moves the stage on, or asks for more. No message is read before a
 * handshake has been accepted, and a rejection is final.
 */
#include "single_instance/handshakereader.h"

#include <QDataStream>
#include <QtEndian>

namespace {

constexpr int kStreamVersion = QDataStream::Qt_5_6;
constexpr qint64 kMessageLengthSize = 4;

quint16 checksumOf(const char *data, int length)
{
    return qChecksum(data, uint(length), Qt::ChecksumIso3309);
}

} // namespace

HandshakeReader::HandshakeReader(const QByteArray &serverName)
    : m_serverName(serverName)
{
}

void HandshakeReader::append(const QByteArray &bytes)
{
    if (m_stage != Failed)
        m_buffer.append(bytes);
}

HandshakeReader::Verdict HandshakeReader::next()
{
    switch (m_stage) {
    case AwaitingHeader:
        return readHeader();
    case AwaitingBody:
        return readBody();
    case Established:
        return readMessage();
    case AwaitingCommit:
        return readCommit();
    case Failed:
        break;
    }
    return Rejected;
}

QByteArray HandshakeReader::takeMessage()
{
    QByteArray message;
    message.swap(m_message);
    return message;
}

// The stage stays Failed from here on, so later calls of next() return Rejected and append() drops
// its input. Only the pointer is kept, so the reason must outlive the reader, as the string
// literals passed here do.
HandshakeReader::Verdict HandshakeReader::reject(const char *why)
{
    m_stage = Failed;
    m_rejection = why;
    m_buffer.clear();
    m_message.clear();
    return Rejected;
}

HandshakeReader::Verdict HandshakeReader::readHeader()
{
    if (m_buffer.size() < kHeaderLength)
        return NeedMore;
    const qint64 length = qFromBigEndian<qint64>(m_buffer.constData());
    // Waiting for a body that can never be valid would hold the connection for nothing.
    if (length < kMinBodyLength || length > kMaxBodyLength)
        return reject("impossible handshake length");
    m_buffer.remove(0, int(kHeaderLength));
    m_bodyLength = length;
    m_stage = AwaitingBody;
    // The body may already lie in the buffer behind the header; returning NeedMore here would
    // leave it unread until more bytes came.
    return readBody();
}

HandshakeReader::Verdict HandshakeReader::readBody()
{
    if (m_buffer.size() < m_bodyLength)
        return NeedMore;
    const QByteArray body = m_buffer.left(int(m_bodyLength));
    m_buffer.remove(0, int(m_bodyLength));

    QByteArray name;
    qint8 kind = 0;
    qint32 instanceId = 0;
    quint16 received = 0;
    QDataStream in(body);
    in.setVersion(kStreamVersion);
    in >> name >> kind >> instanceId >> received;
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return reject("malformed handshake");
    // A name sent with a closing zero matches too: "abc" plus a zero byte is cut to "abc". The
    // checksum below runs over body, which this cut leaves as it came.
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    if (name != m_serverName)
        return reject("handshake for another server");
    // The atEnd() test above proved that the checksum is the last two bytes, so a 55-byte body is
    // summed over its first 53.
    if (checksumOf(body.constData(), body.size() - 2) != received)
        return reject("handshake checksum mismatch");

    m_kind = kind;
    m_instanceId = quint32(instanceId);
    m_stage = Established;
    return Accepted;
}

HandshakeReader::Verdict HandshakeReader::readMessage()
{
    if (m_buffer.size() < kMessageLengthSize)
        return NeedMore;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData());
    // Tested before waiting for the message, so an excessive length ends the connection after four
    // bytes instead of filling the buffer.
    if (length > kMaxMessageLength)
        return reject("message too long");
    if (m_buffer.size() < kMessageLengthSize + qint64(length))
        return NeedMore;
    m_message = m_buffer.mid(int(kMessageLengthSize), int(length));
    m_buffer.remove(0, int(kMessageLengthSize + length));
    // From here the next byte has to be the commit; another length is read only after it.
    if (m_kind == HeldMessageChannel)
        m_stage = AwaitingCommit;
    return MessageReady;
}

HandshakeReader::Verdict HandshakeReader::readCommit()
{
    if (m_buffer.isEmpty())
        return NeedMore;
    if (m_buffer.at(0) != kMessageCommit)
        return reject("no commit after a held message");
    m_buffer.remove(0, 1);
    m_stage = Established;
    return Committed;
}

QByteArray HandshakeReader::encodeHandshake(const QByteArray &serverName, Kind kind, quint32 instanceNumber)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(kStreamVersion);
        out << serverName << qint8(kind) << qint32(instanceNumber);
        // The stream writes straight into body, so the sum covers name, kind and number and is
        // taken before its own two bytes are added.
        out << checksumOf(body.constData(), body.size());
    }
    QByteArray handshake(int(kHeaderLength), Qt::Uninitialized);
    qToBigEndian<qint64>(body.size(), handshake.data());
    return handshake + body;
}

QByteArray HandshakeReader::encodeMessage(const QByteArray &message)
{
    QByteArray frame(int(kMessageLengthSize), Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(message.size()), frame.data());
    return frame + message;
}

// Whatever a local peer sends the primary meets this reader first: it must survive any
// bytes, and bytes that come in pieces must mean exactly what they mean whole.
#include <QByteArray>
#include <QVector>

#include <cstddef>
#include <cstdint>

#include "single_instance/handshakereader.h"

namespace {

// As long as a real key; the seeds carry it.
const QByteArray kName = QByteArrayLiteral("TamsoFuzzKey0123456789abcdefghijklmnopqrstu=");

struct Event
{
    HandshakeReader::Verdict verdict;
    QByteArray data;
    bool operator==(const Event &other) const { return verdict == other.verdict && data == other.data; }
};

QVector<Event> drain(HandshakeReader &reader)
{
    QVector<Event> events;
    forever
    {
        const HandshakeReader::Verdict verdict = reader.next();
        if (verdict == HandshakeReader::NeedMore)
            break;
        Event event {verdict, QByteArray()};
        if (verdict == HandshakeReader::Accepted)
            event.data = QByteArray::number(reader.kind()) + ':' + QByteArray::number(reader.instanceId());
        if (verdict == HandshakeReader::MessageReady) {
            event.data = reader.takeMessage();
            if (quint32(event.data.size()) > HandshakeReader::kMaxMessageLength)
                __builtin_trap();
        }
        events.append(event);
        if (verdict == HandshakeReader::Rejected)
            break;
    }
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces; the rest is what the peer sent.
    const int piece = 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, int(size - 1));

    HandshakeReader whole(kName);
    whole.append(input);
    const QVector<Event> expected = drain(whole);

    HandshakeReader pieces(kName);
    QVector<Event> got;
    for (int at = 0; at < input.size() && !pieces.isRejected(); at += piece) {
        pieces.append(input.mid(at, piece));
        got += drain(pieces);
    }
    if (got != expected || pieces.pendingBytes() != whole.pendingBytes())
        __builtin_trap();
    if (whole.isRejected() && (whole.pendingBytes() != 0 || whole.next() != HandshakeReader::Rejected))
        __builtin_trap(); // a rejected peer stays rejected and keeps nothing

    // What our own writer sends always reads back as sent.
    HandshakeReader echo(kName);
    echo.append(HandshakeReader::encodeHandshake(kName, HandshakeReader::MessageChannel, quint32(size))
                + HandshakeReader::encodeMessage(input));
    if (echo.next() != HandshakeReader::Accepted || echo.instanceId() != quint32(size)
        || echo.kind() != HandshakeReader::MessageChannel || echo.next() != HandshakeReader::MessageReady
        || echo.takeMessage() != input || echo.next() != HandshakeReader::NeedMore)
        __builtin_trap();
    return 0;
}

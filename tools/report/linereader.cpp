#include "tools/report/linereader.h"

#include <QIODevice>

LineReader::LineReader(QIODevice *device, int maxBytes)
    : m_device(device)
    , m_maxBytes(maxBytes)
{
}

LineReader::Result LineReader::next(QByteArray *line)
{
    // One byte more than the bound tells a line of exactly the bound from a longer one.
    line->resize(m_maxBytes + 2);
    const qint64 got = m_device->readLine(line->data(), line->size());
    if (got <= 0) {
        line->clear();
        return Result::End;
    }
    line->resize(int(got));
    if (line->endsWith('\n')) {
        line->chop(1);
        return Result::Line;
    }
    if (got <= m_maxBytes)
        return Result::Line; // the last line, without an end
    char piece[4096];
    for (;;) {
        const qint64 n = m_device->readLine(piece, sizeof piece);
        if (n <= 0 || piece[n - 1] == '\n')
            break;
    }
    line->clear();
    return Result::TooLong;
}

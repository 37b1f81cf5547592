#pragma once

#include <QByteArray>

class QIODevice;

// Lines of a device, each at most a bound long: a longer line is read past in pieces and
// never held whole, so one huge line costs no memory.
class LineReader
{
public:
    LineReader(QIODevice *device, int maxBytes);

    enum class Result { Line, TooLong, End };
    // The next line without its line end.
    Result next(QByteArray *line);

private:
    QIODevice *m_device;
    const int m_maxBytes;
};

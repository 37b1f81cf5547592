#include "pipelines/captiondecoder.h"

#include <QStringList>

namespace {
// The basic set is ASCII but for these cells.
QChar basicCharacter(uint8_t code)
{
    switch (code) {
    case 0x2A:
        return QChar(0xE1);
    case 0x5C:
        return QChar(0xE9);
    case 0x5E:
        return QChar(0xED);
    case 0x5F:
        return QChar(0xF3);
    case 0x60:
        return QChar(0xFA);
    case 0x7B:
        return QChar(0xE7);
    case 0x7C:
        return QChar(0xF7);
    case 0x7D:
        return QChar(0xD1);
    case 0x7E:
        return QChar(0xF1);
    case 0x7F:
        return QChar(0x2588);
    default:
        return QChar(code);
    }
}

// Second byte 0x30-0x3F after 0x11.
const ushort specialCharacters[16] = {0xAE, 0xB0, 0xBD, 0xBF, 0x2122, 0xA2, 0xA3, 0x266A,
                                      0xE0, 0x20, 0xE8, 0xE2, 0xEA,   0xEE, 0xF4, 0xFB};
// Second byte 0x20-0x3F after 0x12, then after 0x13; each takes the place of the cell before it.
const ushort extendedCharacters[2][32] = {
    {0xC1, 0xC9, 0xD3, 0xDA, 0xDC, 0xFC, 0x2018, 0xA1, 0x2A, 0x27, 0x2014, 0xA9, 0x2120, 0x2022, 0x201C, 0x201D,
     0xC0, 0xC2, 0xC7, 0xC8, 0xCA, 0xCB, 0xEB,   0xCE, 0xCF, 0xEF, 0xD4,   0xD9, 0xF9,   0xDB,   0xAB,   0xBB},
    {0xC3, 0xE3, 0xCD, 0xCC, 0xEC, 0xD2, 0xF2, 0xD5,   0xF5, 0x7B, 0x7D, 0x5C, 0x5E,   0x5F,   0x7C,   0x7E,
     0xC4, 0xE4, 0xD6, 0xF6, 0xDF, 0xA5, 0xA4, 0x2502, 0xC5, 0xE5, 0xD8, 0xF8, 0x250C, 0x2510, 0x2514, 0x2518}};

// The row of a preamble address code, from its first byte (channel bit cleared) and the row bit.
int preambleRow(uint8_t first, bool lower)
{
    static const int upperRows[8] = {10, 0, 2, 11, 13, 4, 6, 8};
    const int base = upperRows[first & 0x07];
    // 0x10 has only row 11 (index 10).
    if (first == 0x10)
        return 10;
    return base + (lower ? 1 : 0);
}
} // namespace

CaptionDecoder::CaptionDecoder()
    : m_shown(blank())
    , m_hidden(blank())
{
}

CaptionDecoder::Screen CaptionDecoder::blank()
{
    return Screen(rows, QString());
}

bool CaptionDecoder::feedCcData(const uint8_t *data, size_t size)
{
    bool changed = false;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        const bool valid = data[i] & 0x04;
        const int type = data[i] & 0x03;
        // Type 0 is field 1, where CC1 lives; 1 is field 2, 2 and 3 the DTVCC packets.
        if (valid && type == 0)
            changed = feedPair(data[i + 1], data[i + 2]) || changed;
    }
    return changed;
}

bool CaptionDecoder::feedPair(uint8_t first, uint8_t second)
{
    first &= 0x7F;
    second &= 0x7F;
    if (first == 0 && second == 0)
        return false;
    if (first >= 0x10 && first <= 0x1F) {
        const uint16_t code = uint16_t(first << 8 | second);
        if (code == m_lastCommand) {
            m_lastCommand = 0;
            return false;
        }
        m_lastCommand = code;
        m_channelOne = !(first & 0x08);
        if (!m_channelOne)
            return false;
        m_carried = true;
        return command(first, second);
    }
    m_lastCommand = 0;
    if (first < 0x20 || !m_channelOne)
        return false;
    m_carried = true;
    const QString before = text();
    putCharacter(basicCharacter(first));
    if (second >= 0x20)
        putCharacter(basicCharacter(second));
    return m_mode != Mode::PopOn && text() != before;
}

bool CaptionDecoder::command(uint8_t first, uint8_t second)
{
    const QString before = text();
    const uint8_t group = first & 0x17;
    if (second >= 0x40) {
        preamble(first, second);
    } else if (group == 0x11 && second >= 0x30 && second <= 0x3F) {
        putCharacter(QChar(specialCharacters[second - 0x30]));
    } else if ((group == 0x12 || group == 0x13) && second >= 0x20 && second <= 0x3F) {
        backspace();
        putCharacter(QChar(extendedCharacters[group - 0x12][second - 0x20]));
    } else if (group == 0x11 && second >= 0x20 && second <= 0x2F) {
        // A mid-row code: a change of colour or style that takes a cell as a space.
        putCharacter(QLatin1Char(' '));
    } else if (group == 0x17 && second >= 0x21 && second <= 0x23) {
        m_column = qMin(columns - 1, m_column + (second - 0x20));
    } else if (group == 0x14 || group == 0x15) {
        switch (second) {
        case 0x20: // resume caption loading
            m_mode = Mode::PopOn;
            break;
        case 0x21: // backspace
            backspace();
            break;
        case 0x24: // delete to end of row
            target()[m_row].truncate(m_column);
            break;
        case 0x25:
        case 0x26:
        case 0x27: // roll-up, 2 to 4 rows
            if (m_mode != Mode::RollUp) {
                m_shown = blank();
                m_hidden = blank();
            }
            m_mode = Mode::RollUp;
            m_rollUpRows = second - 0x23;
            m_row = rows - 1;
            m_column = 0;
            break;
        case 0x29: // resume direct captioning
            m_mode = Mode::PaintOn;
            break;
        case 0x2C: // erase displayed memory
            m_shown = blank();
            break;
        case 0x2D: // carriage return
            carriageReturn();
            break;
        case 0x2E: // erase non-displayed memory
            m_hidden = blank();
            break;
        case 0x2F: // end of caption: the loaded caption shows
            std::swap(m_shown, m_hidden);
            m_mode = Mode::PopOn;
            break;
        default:
            break;
        }
    }
    return text() != before;
}

void CaptionDecoder::preamble(uint8_t first, uint8_t second)
{
    const int row = preambleRow(first & 0x17, second & 0x20);
    if (m_mode == Mode::RollUp) {
        // Roll-up keeps its window; it only moves to the new base row.
        if (row != m_row) {
            Screen moved = blank();
            for (int i = 0; i < m_rollUpRows; ++i) {
                if (m_row - i >= 0 && row - i >= 0)
                    moved[row - i] = m_shown[m_row - i];
            }
            m_shown = moved;
        }
    }
    m_row = row;
    m_column = (second & 0x10) ? ((second & 0x0E) >> 1) * 4 : 0;
}

void CaptionDecoder::putCharacter(QChar c)
{
    QString &line = target()[m_row];
    if (line.size() < m_column)
        line += QString(m_column - line.size(), QLatin1Char(' '));
    if (m_column < line.size())
        line[m_column] = c;
    else
        line += c;
    m_column = qMin(columns - 1, m_column + 1);
}

void CaptionDecoder::backspace()
{
    if (m_column == 0)
        return;
    --m_column;
    QString &line = target()[m_row];
    if (m_column < line.size())
        line.truncate(m_column);
}

void CaptionDecoder::carriageReturn()
{
    if (m_mode != Mode::RollUp) {
        m_row = qMin(rows - 1, m_row + 1);
        m_column = 0;
        return;
    }
    // The window moves up a row; the top row of it goes.
    for (int i = m_row - m_rollUpRows + 1; i < m_row; ++i) {
        if (i >= 0)
            m_shown[i] = m_shown[i + 1];
    }
    if (m_row - m_rollUpRows >= 0)
        m_shown[m_row - m_rollUpRows] = QString();
    m_shown[m_row] = QString();
    m_column = 0;
}

QString CaptionDecoder::text() const
{
    QStringList lines;
    for (const QString &row : m_shown) {
        const QString trimmed = row.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines.join(QLatin1Char('\n'));
}

#pragma once

#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>

// The first caption channel (CC1) of CEA-608 line-21 data, as a broadcast encoder carries it in
// the video's user data: pop-on, roll-up and paint-on captions, the screen kept as a grid of
// 15 rows of 32 cells. No GStreamer, so a test can feed it bytes.
class CaptionDecoder
{
public:
    CaptionDecoder();

    // CEA-708 cc_data: triplets of a flag byte and two data bytes. True when the shown text changed.
    bool feedCcData(const uint8_t *data, size_t size);
    // One pair of field-1 bytes, with or without their parity bits.
    bool feedPair(uint8_t first, uint8_t second);

    // The rows on screen, top to bottom, blank rows left out; empty when nothing shows.
    QString text() const;
    // Whether any caption code or character for CC1 has arrived.
    bool carried() const { return m_carried; }

    static const int rows = 15;
    static const int columns = 32;

private:
    enum class Mode { PopOn, RollUp, PaintOn };
    using Screen = QVector<QString>;

    bool command(uint8_t first, uint8_t second);
    void putCharacter(QChar c);
    void backspace();
    void carriageReturn();
    void preamble(uint8_t first, uint8_t second);
    Screen &target() { return m_mode == Mode::PopOn ? m_hidden : m_shown; }
    static Screen blank();

    Screen m_shown;
    Screen m_hidden;
    Mode m_mode = Mode::PopOn;
    int m_row = rows - 1;
    int m_column = 0;
    int m_rollUpRows = 2;
    // CC2 to CC4 share the bytes: only codes of channel 1 and the characters after them count.
    bool m_channelOne = true;
    // A control code is sent twice in a row; the second is not a new command.
    uint16_t m_lastCommand = 0;
    bool m_carried = false;
};

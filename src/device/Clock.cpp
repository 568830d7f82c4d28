// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/Clock.h"

#include <QRegularExpression>

namespace device {

// The tens digit goes to the high nibble: 59 gives 5 * 16 + 9 = 89, which is 0x59. The range is
// not checked; 100 would give 0xA0, which is no BCD.
uint8_t ToBcd(int value)
{
    return uint8_t((value / 10) * 16 + value % 10);
}

// `ok` is only ever cleared, so the caller sets it to true first and can pass one flag through
// several calls. A value comes back even for a bad nibble: 0x1A gives 20 with `ok` false.
int FromBcd(uint8_t bcd, bool& ok)
{
    if ((bcd >> 4) > 9 || (bcd & 0x0F) > 9)
        ok = false;
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

int DeviceDayOfWeek(const QDate& date)
{
    // Sunday: 7 % 7 + 1 = 1; Monday: 1 % 7 + 1 = 2; Saturday: 6 % 7 + 1 = 7.
    return date.dayOfWeek() % 7 + 1; // Qt counts Monday 1 .. Sunday 7
}

bool ClockYearSupported(int year)
{
    return year >= FirstClockYear && year <= LastClockYear;
}

std::optional<ClockRegisters> ClockRegistersFrom(const QDateTime& time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    if (!d.isValid() || !t.isValid() || !ClockYearSupported(d.year()))
        return std::nullopt;
    // The position in the array is the register number, which WriteClockRegisters relies on. The
    // year check above keeps year - 2000 within 0..99, so it fits two BCD digits.
    return ClockRegisters {ToBcd(t.second()), ToBcd(t.minute()), ToBcd(t.hour()),       uint8_t(DeviceDayOfWeek(d)),
                           ToBcd(d.day()),    ToBcd(d.month()),  ToBcd(d.year() - 2000)};
}

ClockReading ReadClockText(const RegisterReader& read)
{
    struct Piece {
        uint8_t reg;
        const char* before;
        int digits;
        const char* after;
    };
    static constexpr Piece pieces[] = {
        {2, "", 2, ""},  {1, ":", 2, ""},   {0, ":", 2, ""},   {4, " ", 2, ""},
        {5, "/", 2, ""}, {6, "/20", 2, ""}, {3, " (", 1, ")"},
    };
    ClockReading reading;
    for (const Piece& p : pieces) {
        uint8_t value = 0;
        if (!read(p.reg, value)) {
            reading.complete = false;
            continue;
        }
        reading.text += QLatin1String(p.before);
        // Printing a BCD byte in hex shows its decimal digits: 0x45 reads "45". A byte that is no
        // BCD stays visible as it came, 0x1A as "1A".
        reading.text += QStringLiteral("%1").arg(value, p.digits, 16, QLatin1Char('0')).toUpper();
        reading.text += QLatin1String(p.after);
    }
    return reading;
}

bool WriteClockRegisters(const ClockRegisters& registers, const RegisterWriter& write)
{
    bool ok = true;
    for (uint8_t reg = 0; reg < registers.size(); ++reg)
        if (!write(reg, registers[reg]))
            ok = false;
    return ok;
}

std::optional<QDateTime> ClockTextTime(const QString& text)
{
    // HH:MM:SS DD/MM/20YY (W)
    static const QRegularExpression form(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4}) \\(.+\\)$"));
    // The form needs all the pieces, so a text from an incomplete reading does not match. Digits
    // alone are not enough: 31/02/2024 passes here and is refused by the isValid() check below.
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss dd/MM/yyyy"));
    if (!time.isValid())
        return std::nullopt;
    return time;
}

} // namespace device

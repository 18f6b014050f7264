/*
 * Normalises the session codes typed or pasted into the code field. Every path first keeps only
 * ASCII digits, then grouped() inserts the separating spaces.
 */
#include "remote/SessionCode.h"

namespace kivo {

namespace {

constexpr int kCodeLength = 7;

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Digits in groups of 1, 3 and 3: a space before the 2nd and the 5th.
QString grouped(const QString& digits) {
    QString out;
    out.reserve(digits.size() + 2);
    for (int i = 0; i < digits.size(); ++i) {
        if (i == 1 || i == 4) {
            out += QLatin1Char(' ');
        }
        out += digits.at(i);
    }
    return out;
}

} // namespace

QString stripNonDigits(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (isAsciiDigit(c)) {
            digits += c;
        }
    }
    return digits;
}

QString formatSessionCode(const QString& text) {
    const QString digits = stripNonDigits(text);
    // Only exactly seven digits are regrouped, so "12-34-567" becomes "1 234 567". Six or eight
    // digits return the input as given, not its stripped form.
    return digits.size() == kCodeLength ? grouped(digits) : text;
}

SessionCodeFormatter::Value SessionCodeFormatter::format(const QString& edited) {
    // Truncating before grouping caps the text at nine characters. For example, "12345678" keeps
    // "1234567" and shows "1 234 567" with cursor 9.
    const QString shown = grouped(stripNonDigits(edited).left(kCodeLength));
    return Value{shown, int(shown.size())};
}

} // namespace kivo

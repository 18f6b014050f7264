#pragma once

#include <QString>

namespace kivo {

// A session code is 7 digits 0-9, shown as "1 234 567". Only ASCII digits count: a code
// typed with other scripts' digits is not a code the server knows.

// The input with every character but 0-9 removed.
QString stripNonDigits(const QString& text);

// "1 234 567" when the text holds exactly 7 digits (whatever else it holds); otherwise the
// text unchanged.
QString formatSessionCode(const QString& text);

// The edit filter of the code field: whatever was typed or pasted, the field shows at most
// the first 7 digits, grouped as they are typed ("1", "1 2", ... "1 234 567"), with the
// caret after the last character. The previous value plays no part.
class SessionCodeFormatter {
public:
    struct Value {
        QString text;
        int cursor = 0;
    };
    static Value format(const QString& edited);
};

} // namespace kivo

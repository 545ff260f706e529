/*
 * Makes text safe to show. A quick pass returns pure printable ASCII unchanged; otherwise each
 * code point is either kept or written as a backslash escape. The counted helper joins a
 * locale-formatted number with the singular or plural word.
 */
#include "common/printable_text.h"

#include <QLocale>
#include <algorithm>

namespace {

// ASCII controls, DEL and the backslash are always escaped; above ASCII, only the control, format
// and line or paragraph separator categories are.
bool needsEscape(char32_t c) {
    if (c < 0x20 || c == 0x7f || c == u'\\')
        return true;
    if (c < 0x80)
        return false;
    switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            return false;
    }
}

}  // namespace

QString printableText(QStringView text) {
    // Most names are plain ASCII, given back without a second look.
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'\\';
    });
    if (plain)
        return text.toString();
    QString shown;
    shown.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        if (!needsEscape(c)) {
            shown += QString::fromUcs4(&c, 1);
        } else if (c == u'\\') {
            shown += QStringLiteral("\\\\");
        } else if (c == 0x1b) {
            shown += QStringLiteral("\\e");
        } else if (c == u'\t') {
            shown += QStringLiteral("\\t");
        } else if (c < 0x100) {
            shown += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

QString counted(qsizetype count, const char* one, const char* many) {
    // Only a count of exactly 1 takes the singular word, so 0 gives "0 servers".
    return QLocale().toString(count) + u' ' + QLatin1String(count == 1 ? one : many);
}

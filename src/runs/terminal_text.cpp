#include "runs/terminal_text.h"

namespace {

const QLatin1StringView kRecorderStart("Script started on ");
const QLatin1StringView kRecorderDone("Script done on ");

bool isFinal(QChar c) {
    return c.unicode() >= 0x40 && c.unicode() <= 0x7e;
}

bool isIntermediate(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() <= 0x2f;
}

}  // namespace

TerminalText::TerminalText(bool fromStart) : firstLine_(fromStart) {}

void TerminalText::add(QByteArrayView bytes) {
    // A character cut at the end of the last piece goes on in this one.
    QByteArray joined;
    if (!partial_.isEmpty()) {
        joined = std::exchange(partial_, QByteArray());
        joined += bytes;
        bytes = joined;
    }
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = data[i];
        if (lead < 0x80) {
            addChar(QChar(lead));
            ++i;
            continue;
        }
        // The length and the least value of a sequence led by `lead`: overlong forms,
        // surrogates and values past U+10FFFF are not UTF-8.
        const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        char32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        int have = 1;
        while (have < length && i + have < size && (data[i + have] & 0xC0) == 0x80) {
            code = (code << 6) | (data[i + have] & 0x3F);
            ++have;
        }
        if (length > 0 && have < length && i + have == size) {
            partial_ = QByteArray(bytes.data() + i, size - i);
            return;
        }
        const bool valid = length > 0 && have == length &&
                           code >= (length == 2   ? 0x80u
                                    : length == 3 ? 0x800u
                                                  : 0x10000u) &&
                           code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) {
            addEscaped(lead);
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(code)) {
            addChar(QChar(QChar::highSurrogate(code)));
            addChar(QChar(QChar::lowSurrogate(code)));
        } else {
            addChar(QChar(char16_t(code)));
        }
        i += length;
    }
}

void TerminalText::endInput() {
    const QByteArray cut = std::exchange(partial_, QByteArray());
    for (char byte : cut)
        addEscaped(uchar(byte));
}

void TerminalText::addEscaped(uchar byte) {
    // Shown as what it is, so that two outputs that differ there read apart.
    static const char digits[] = "0123456789abcdef";
    for (char c : {'\\', 'x', digits[byte >> 4], digits[byte & 0xF]})
        addChar(QChar(c));
}

void TerminalText::addChar(QChar c) {
    switch (state_) {
        case State::Text:
            break;
        case State::Escape:
            if (c == u'[') {
                state_ = State::ControlSequence;
            } else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
                state_ = State::String;  // OSC, DCS, SOS, PM, APC: a string up to ST
            } else if (isIntermediate(c)) {
                state_ = State::EscapeIntermediate;  // ESC ( B and the like
            } else if (c.unicode() >= 0x30 && c.unicode() <= 0x7e) {
                state_ = State::Text;
            } else {
                state_ = State::Text;  // a broken sequence: the character counts
                break;
            }
            return;
        case State::EscapeIntermediate:
            if (isIntermediate(c))
                return;
            state_ = State::Text;
            if (c.unicode() >= 0x30 && c.unicode() <= 0x7e)
                return;
            break;
        case State::ControlSequence:
            if (c.unicode() >= 0x20 && c.unicode() <= 0x3f)
                return;
            state_ = State::Text;
            if (isFinal(c))
                return;
            break;
        case State::String:
        case State::StringEscape:
            // Ended by BEL or ESC \; a string that never ends ends with its line, so that
            // it cannot hide the rest of the output.
            if (c == u'\a' || (state_ == State::StringEscape && c == u'\\')) {
                state_ = State::Text;
                return;
            }
            if (c != u'\n') {
                state_ = c == u'\x1b' ? State::StringEscape : State::String;
                return;
            }
            state_ = State::Text;
            break;
    }
    if (c == u'\x1b') {
        state_ = State::Escape;
    } else if (c == u'\r') {
        column_ = 0;
    } else if (c == u'\n') {
        finishLine();
    } else if (c == u'\b') {
        column_ = std::max<qsizetype>(0, column_ - 1);
    } else if (c.unicode() < 0x20 && c != u'\t') {
        // other control characters show nothing
    } else {
        if (column_ < line_.size())
            line_[column_] = c;
        else
            line_ += c;
        ++column_;
    }
}

void TerminalText::finishLine() {
    const bool first = std::exchange(firstLine_, false);
    if (first && line_.startsWith(kRecorderStart)) {
        // the recorder's first line
    } else if (line_.startsWith(kRecorderDone)) {
        // Maybe the recorder's trailer, which follows an empty line of its own when the
        // output ended with a line end.
        if (!(held_.size() == 1 && held_.front().isEmpty()))
            putHeld();
        held_.append(line_);
    } else {
        putHeld();
        if (line_.isEmpty()) {
            held_.append(line_);
        } else {
            finished_ += line_;
            finished_ += u'\n';
        }
    }
    line_.clear();
    column_ = 0;
}

void TerminalText::putHeld() {
    for (const QString& held : std::as_const(held_)) {
        finished_ += held;
        finished_ += u'\n';
    }
    held_.clear();
}

QString TerminalText::takeFinished() {
    return std::exchange(finished_, QString());
}

QString TerminalText::heldBack(bool ended) const {
    // While the run goes, the held lines show once a line follows them.
    const bool trailer = !held_.isEmpty() && held_.back().startsWith(kRecorderDone);
    if (ended ? trailer : line_.isEmpty())
        return QString();
    QString text;
    for (const QString& held : held_)
        text += held + u'\n';
    return text;
}

QString TerminalText::of(QByteArrayView recorded, bool ended) {
    TerminalText text;
    text.add(recorded);
    if (ended)
        text.endInput();
    return text.takeFinished() + text.heldBack(ended) + text.currentLine();
}

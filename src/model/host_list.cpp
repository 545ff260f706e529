/*
 * Reads host-list text into an ordered list of server names: a Reader walks the text once,
 * character by character, expands each item (a literal name, quoted pieces, bracket ranges, or an
 * @collection read by a nested Reader) and folds it into the result with the operator before it.
 * Nested readers share the collection callback, the limit and the chain of collections being read,
 * so a collection that reaches itself is refused. Every error throws HostListError with the line
 * and column the reader has reached, and more than the limit of servers stops the read.
 */
#include "model/host_list.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {

// One range of a bracket: from `first` to `last` by `step`, written `width` digits wide.
struct Span {
    qint64 first = 0;
    qint64 last = 0;
    qint64 step = 1;
    // 0 means no padding; otherwise the digit count of a first end written with a leading zero, as
    // 2 for `01`.
    int width = 0;
};

// Holds references to the text, the callback and the visiting chain, so all three must outlive it;
// each Reader reads its text once, from the start.
class Reader {
  public:
    Reader(const QString& text, const CollectionText& collection, qsizetype limit,
           QStringList& visiting)
        : text_(text), collection_(collection), limit_(limit), visiting_(visiting) {}

    HostList read() {
        QList<QString> order;
        // `in` mirrors `order` as a set for fast lookups; `repeated` keeps `repeats` free of
        // duplicates.
        QSet<QString> in;
        QSet<QString> repeated;
        QStringList repeats;
        // Blanks between items leave the operator as `,`, so they add; of two operators in a row
        // the later one counts.
        QChar op = u',';
        bool lazy = false;  // `in` is not made yet
        for (;;) {
            skipBlanks(true);
            if (atEnd())
                break;
            if (QStringLiteral(",!&^").contains(peek())) {
                op = next();
                continue;
            }
            bool distinct = false;
            QStringList item = readItem(&distinct);
            // Skipping the set here spares a first bracket of a million names any duplicate check.
            if (op == u',' && order.isEmpty() && distinct) {
                // The first item, its names all different: taken whole, the set of them made
                // only if another item comes.
                order = std::move(item);
                if (order.size() > limit_)
                    fail(QStringLiteral("more than %1 servers").arg(limit_));
                lazy = true;
            } else if (op == u',') {
                if (std::exchange(lazy, false))
                    in = QSet<QString>(order.cbegin(), order.cend());
                // A name already present is skipped but noted once in repeats: `a,b,a,a` gives
                // servers a,b and repeats a.
                for (QString& name : item) {
                    if (in.contains(name)) {
                        if (!repeated.contains(name)) {
                            repeated.insert(name);
                            repeats.append(name);
                        }
                        continue;
                    }
                    in.insert(name);
                    order.append(std::move(name));
                    if (order.size() > limit_)
                        fail(QStringLiteral("more than %1 servers").arg(limit_));
                }
            } else {
                if (std::exchange(lazy, false))
                    in = QSet<QString>(order.cbegin(), order.cend());
                const QSet<QString> other(item.cbegin(), item.cend());
                QList<QString> kept;
                for (const QString& name : std::as_const(order)) {
                    const bool both = other.contains(name);
                    // `!` keeps the names absent from the item, `&` those in it, `^` those absent
                    // and then the item's names not in the old result, so `a,b ^ b,c` gives a,c.
                    if ((op == u'!' && !both) || (op == u'&' && both) || (op == u'^' && !both))
                        kept.append(name);
                }
                if (op == u'^') {  // and those of the item alone, after
                    QSet<QString> added;
                    for (const QString& name : std::as_const(item)) {
                        // `in` still holds the names from before this item, so it tells which of
                        // the item's names are new.
                        if (!in.contains(name) && !added.contains(name)) {
                            added.insert(name);
                            kept.append(name);
                        }
                    }
                }
                // The set is rebuilt from the kept names so that the next `,` checks against the
                // new result.
                order = std::move(kept);
                in = QSet<QString>(order.cbegin(), order.cend());
            }
            // Every item resets the operator, so an operator applies to the one item after it.
            op = u',';
        }
        return HostList{order, repeats};
    }

  private:
    bool atEnd() const { return at_ >= text_.size(); }
    // A null QChar at the end, which endsName treats as the end of a name.
    QChar peek() const { return atEnd() ? QChar() : text_[at_]; }
    QChar next() {
        // Callers check atEnd or peek first; line_ and lineStart_ follow each newline so that fail
        // can give a column.
        const QChar c = text_[at_++];
        if (c == u'\n') {
            ++line_;
            lineStart_ = at_;
        }
        return c;
    }
    [[noreturn]] void fail(const QString& what) const {
        // The column counts from 1 at the current line's start, at the position the reader has
        // reached rather than where the item began.
        throw HostListError{line_, int(at_ - lineStart_) + 1, what};
    }
    // Blanks, comments and (between items) line ends.
    void skipBlanks(bool lineEnds) {
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u'#') {
                // Comment characters are passed without next, stopping before the newline, which
                // is then taken as a line end.
                while (!atEnd() && peek() != u'\n')
                    ++at_;
            } else if (c == u'\n' ? lineEnds : c.isSpace()) {
                next();
            } else {
                return;
            }
        }
    }
    static bool endsName(QChar c) {
        // `#` ends a name too, so `web1#x` is web1 followed by a comment.
        return c.isNull() || c.isSpace() || QStringLiteral(",!&^#").contains(c);
    }

    // `distinct`: its names are all different (one bracket of ranges that do not meet).
    QStringList readItem(bool* distinct) {
        *distinct = false;
        if (peek() == u'@') {
            next();
            QString name;
            while (!endsName(peek()))
                name += next();
            if (name.isEmpty())
                fail(QStringLiteral("a collection's name was expected after @"));
            // visiting_ is the chain of collections open above this one; `a` reading `@b` which
            // reads `@a` fails here.
            if (visiting_.contains(name))
                fail(QStringLiteral("@%1 names itself through %2").arg(name, visiting_.join(u'>')));
            // An empty callback means that no collection exists.
            const std::optional<QString> text = collection_ ? collection_(name) : std::nullopt;
            if (!text)
                fail(QStringLiteral("there is no collection %1").arg(name));
            visiting_.append(name);
            HostList inner;
            try {
                inner = Reader(*text, collection_, limit_, visiting_).read();
            } catch (const HostListError& error) {
                // The inner error's own line and column go into the message; the position thrown
                // is the outer one, just after the name.
                fail(QStringLiteral("in @%1, %2").arg(name, error.text()));
            }
            visiting_.removeLast();
            // Only the collection's servers are kept, its repeats dropped; distinct stays false,
            // so its names always go through the duplicate check.
            return inner.servers;
        }
        // Pieces of literal text and brackets, multiplied out in order.
        QStringList names{QString()};
        bool any = false;
        int brackets = 0;
        bool spansMeet = false;
        while (!endsName(peek())) {
            any = true;
            if (peek() == u'"') {
                next();
                QString quoted;
                for (;;) {
                    if (atEnd() || peek() == u'\n')
                        fail(QStringLiteral("a quoted name needs its closing \""));
                    const QChar c = next();
                    // Inside quotes `""` stands for one `"`; a single `"` closes the name.
                    if (c == u'"' && peek() != u'"')
                        break;
                    if (c == u'"')
                        next();
                    quoted += c;
                }
                for (QString& name : names)
                    name += quoted;
            } else if (peek() == u'[') {
                next();
                const QList<Span> spans = readSpans();
                qsizetype count = 0;
                for (const Span& span : spans)
                    count += (span.last - span.first) / span.step + 1;
                if (names.size() * count > limit_)
                    fail(QStringLiteral("more than %1 servers").arg(limit_));
                QStringList product;
                product.reserve(names.size() * count);
                QString number;
                for (const QString& name : std::as_const(names)) {
                    for (const Span& span : spans) {
                        for (qint64 n = span.first; n <= span.last; n += span.step) {
                            // Digits written by hand: QString::arg is most of the cost of a
                            // million names.
                            char digits[24];
                            int at = 24;
                            // Digits are written backward from the buffer's end; `v < 10` stops
                            // after the last one, so 0 still gives one digit.
                            for (qint64 v = n;; v /= 10) {
                                digits[--at] = char('0' + v % 10);
                                if (v < 10)
                                    break;
                            }
                            // Zeros pad up to the span's width: 7 with width 2 becomes 07. With at
                            // most 18 digits the 24-character buffer suffices.
                            while (24 - at < span.width)
                                digits[--at] = '0';
                            QString composed;
                            composed.reserve(name.size() + 24 - at);
                            composed += name;
                            composed += QLatin1StringView(digits + at, 24 - at);
                            product.append(std::move(composed));
                        }
                    }
                }
                brackets += 1;
                spansMeet = spansMeet || overlap(spans);
                names = std::move(product);
            } else if (peek() == u']') {
                fail(QStringLiteral("a ] without its ["));
            } else {
                const QChar c = next();
                for (QString& name : names)
                    name += c;
            }
        }
        if (!any)
            fail(QStringLiteral("a server name was expected"));
        *distinct = names.size() == 1 || (brackets == 1 && !spansMeet);
        return names;
    }

    // Whether two spans may give the same number.
    static bool overlap(QList<Span> spans) {
        // Once sorted by first, any spans that share a number leave a neighbouring pair where the
        // later starts before the earlier ends. Steps are ignored, so `[1-9/2,2-8/2]` counts as
        // meeting.
        std::sort(spans.begin(), spans.end(),
                  [](const Span& a, const Span& b) { return a.first < b.first; });
        for (qsizetype i = 1; i < spans.size(); ++i) {
            if (spans[i].first <= spans[i - 1].last)
                return true;
        }
        return false;
    }

    qint64 readNumber(int* width) {
        const qsizetype from = at_;
        while (peek().isDigit())
            ++at_;
        if (at_ == from)
            fail(QStringLiteral("a number was expected"));
        // Up to 18 digits keep n + step within qint64 while a span is counted out.
        if (at_ - from > 18)
            fail(QStringLiteral("a number too large"));
        if (width)
            *width = text_[from] == u'0' && at_ - from > 1 ? int(at_ - from) : 0;
        return QStringView(text_).mid(from, at_ - from).toLongLong();
    }

    QList<Span> readSpans() {
        QList<Span> spans;
        for (;;) {
            Span span;
            int lastWidth = 0;
            const qsizetype firstAt = at_;
            span.first = span.last = readNumber(&span.width);
            const int firstDigits = int(at_ - firstAt);
            if (peek() == u'-') {
                next();
                const qsizetype lastAt = at_;
                span.last = readNumber(&lastWidth);
                // A leading zero sets the width: both ends have it.
                if ((span.width > 0 || lastWidth > 0) && int(at_ - lastAt) != firstDigits)
                    fail(QStringLiteral("both ends of a padded range need the same width"));
                if (span.last < span.first)
                    fail(QStringLiteral("a range runs from the lower number to the higher"));
                // A step may follow only a range; a single number keeps step 1.
                if (peek() == u'/') {
                    next();
                    span.step = readNumber(nullptr);
                    if (span.step < 1)
                        fail(QStringLiteral("a step of at least 1 was expected"));
                }
            }
            spans.append(span);
            if (peek() == u',') {
                next();
                continue;
            }
            if (peek() == u']') {
                next();
                return spans;
            }
            fail(QStringLiteral("a range needs its closing ]"));
        }
    }

    const QString& text_;
    const CollectionText& collection_;
    qsizetype limit_;
    QStringList& visiting_;
    qsizetype at_ = 0;
    qsizetype lineStart_ = 0;
    int line_ = 1;
};

}  // namespace

bool asksForHostList(const QString& text) {
    // Only the first line, trimmed of blanks and so of a carriage return, is compared; text
    // without a newline is compared whole.
    return QStringView(text).left(text.indexOf(u'\n')).trimmed() == u"#corvane: hosts";
}

HostList readHostList(const QString& text, const CollectionText& collection, qsizetype limit) {
    // Each call starts with an empty chain of open collections.
    QStringList visiting;
    return Reader(text, collection, limit, visiting).read();
}

#include "runs/name_ranges.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <vector>

namespace {

struct Numbered {
    qulonglong value = 0;
    QStringView digits;
    bool padded() const { return digits.size() > 1 && digits.front() == u'0'; }
};

// The names of one stem, prefix and suffix around the last number.
struct Stem {
    QStringView prefix;
    QStringView suffix;
    std::vector<Numbered> numbers;
};

// One part of the folded text: a name without a number, or a stem.
struct Part {
    QStringView name;
    int stem = -1;
};

// A stem's prefix and suffix around the number.
struct StemKey {
    QStringView prefix;
    QStringView suffix;
    bool operator==(const StemKey& other) const {
        return prefix == other.prefix && suffix == other.suffix;
    }
};

size_t qHash(const StemKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.prefix, key.suffix);
}

// Ranges of consecutive numbers that keep one way of writing them: all without padding,
// or all of one width.
// Sorted, a name given twice listed once.
void sortOnce(std::vector<Numbered>& numbers) {
    std::sort(numbers.begin(), numbers.end(), [](const Numbered& a, const Numbered& b) {
        return a.value != b.value ? a.value < b.value : a.digits < b.digits;
    });
    numbers.erase(std::unique(numbers.begin(), numbers.end(),
                              [](const Numbered& a, const Numbered& b) {
                                  return a.value == b.value && a.digits == b.digits;
                              }),
                  numbers.end());
}

// `numbers`, sorted once.
QString foldedNumbers(const std::vector<Numbered>& numbers) {
    QStringList ranges;
    for (size_t first = 0; first < numbers.size();) {
        qsizetype width = numbers[first].padded() ? numbers[first].digits.size() : 0;
        qsizetype minLength = numbers[first].digits.size();
        qsizetype maxLength = minLength;
        size_t last = first;
        while (last + 1 < numbers.size()) {
            const Numbered& next = numbers[last + 1];
            if (next.value != numbers[last].value + 1)
                break;
            const qsizetype length = next.digits.size();
            if (next.padded()) {
                if (width == 0 && (minLength != length || maxLength != length))
                    break;
                if (width != 0 && width != length)
                    break;
                width = length;
            } else if (width != 0 && width != length) {
                break;
            }
            minLength = std::min(minLength, length);
            maxLength = std::max(maxLength, length);
            ++last;
        }
        ranges += last == first
                      ? numbers[first].digits.toString()
                      : numbers[first].digits.toString() + u'-' + numbers[last].digits.toString();
        first = last + 1;
    }
    return ranges.join(u',');
}

// A name the folded text could not tell apart from its own punctuation (a comma, a
// bracket, a quote, a blank) is quoted, its quotes doubled, and never folded.
bool needsQuotes(QStringView name) {
    for (QChar c : name) {
        if (c == u',' || c == u'[' || c == u']' || c == u'"' || c.isSpace())
            return true;
    }
    return false;
}

QString quotedName(QStringView name) {
    if (!needsQuotes(name))
        return name.toString();
    return u'"' + name.toString().replace(u'"', QStringLiteral("\"\"")) + u'"';
}

}  // namespace

QString foldServerNames(const QStringList& names) {
    return foldServerNames(QList<QStringView>(names.begin(), names.end()));
}

QString foldServerNames(const QList<QStringView>& names) {
    // Views of the names, which outlive them: no name is copied until the text is made.
    std::vector<Part> parts;
    std::vector<Stem> stems;
    QHash<StemKey, int> stemOf;
    // The names without a number, to list each once; numbered ones are told apart by
    // their digits, once sorted.
    QSet<QStringView> seen;
    int lastStem = -1;  // names come in runs of one stem: its key is looked up once a run
    for (QStringView name : names) {
        auto plain = [&] {
            if (!seen.contains(name)) {
                seen.insert(name);
                parts.push_back(Part{name});
            }
        };
        if (needsQuotes(name)) {
            plain();
            continue;
        }
        qsizetype end = name.size();
        while (end > 0 && !name[end - 1].isDigit())
            --end;
        qsizetype begin = end;
        while (begin > 0 && name[begin - 1].isDigit())
            --begin;
        const QStringView digits = name.mid(begin, end - begin);
        bool number = !digits.isEmpty() && digits.size() <= 18;
        const qulonglong value = number ? digits.toULongLong(&number) : 0;
        if (!number) {
            plain();
            continue;
        }
        const StemKey key{name.left(begin), name.mid(end)};
        if (lastStem < 0 || !(StemKey{stems[lastStem].prefix, stems[lastStem].suffix} == key)) {
            auto found = stemOf.constFind(key);
            if (found == stemOf.constEnd()) {
                found = stemOf.insert(key, static_cast<int>(stems.size()));
                stems.push_back(Stem{key.prefix, key.suffix, {}});
                parts.push_back(Part{QStringView(), *found});
            }
            lastStem = *found;
        }
        stems[lastStem].numbers.push_back(Numbered{value, digits});
    }
    QStringList text;
    for (const Part& part : parts) {
        if (part.stem < 0) {
            text += quotedName(part.name);
            continue;
        }
        Stem& stem = stems[part.stem];
        sortOnce(stem.numbers);
        if (stem.numbers.size() == 1) {
            text += stem.prefix.toString() + stem.numbers.front().digits.toString() +
                    stem.suffix.toString();
            continue;
        }
        text += stem.prefix.toString() + u'[' + foldedNumbers(stem.numbers) + u']' +
                stem.suffix.toString();
    }
    return text.join(QStringLiteral(", "));
}

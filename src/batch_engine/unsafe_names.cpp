/*
 * Flags server names that a shell or the batch command would act on, and gathers the flagged lines
 * of a server list. findUnsafeServerNames splits the text into lines and hands each to
 * isUnsafeServerName. It counts every hit but keeps at most `keep` of them, with their 1-based
 * line numbers. UnsafeServerNames turns that result into an error whose message lists the kept
 * lines and how many were left out.
 */
#include "batch_engine/unsafe_names.h"

#include <array>

#include "common/printable_text.h"

namespace {

// Which ASCII characters flag a name wherever they stand.
constexpr std::array<bool, 128> kActedOn = [] {
    // Value-initialised, so every entry starts false; only the entries set below flag a name.
    std::array<bool, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;  // control characters, and the tab
    table[0x7f] = true;
    for (char c : std::string_view(" |&;<>()$`\\\"'*?[]{}!"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

QString listingOf(const UnsafeNames& names) {
    QString text = QStringLiteral("%1 %2 characters that the shell or the command would act on:")
                       .arg(counted(names.count, "server name", "server names"),
                            QLatin1String(names.count == 1 ? "holds" : "hold"));
    for (const UnsafeLine& line : names.lines)
        text += QStringLiteral("\nline %1: %2").arg(line.number).arg(printableText(line.text));
    // When more were flagged than kept, the tail says how many were left out: 12 flagged with 10
    // kept adds "... and 2 more".
    if (names.count > names.lines.size())
        text += QStringLiteral("\n... and %1 more").arg(names.count - names.lines.size());
    return text;
}

}  // namespace

bool isUnsafeServerName(QStringView line) {
    if (line.isEmpty())
        return false;  // an empty line is skipped, never a server
    const QChar first = line[0];
    // These three flag a name only in first place; further in, they pass.
    if (first == u'-' || first == u'#' || first == u'~')
        return true;
    // Code units below 128 are looked up in the table; any other is flagged when it is a control
    // character or Qt counts it as a space.
    for (QChar character : line) {
        const char16_t c = character.unicode();
        // Every Unicode space is a blank: a no-break space copied from a page splits a
        // command as well as any.
        if (c < 128 ? kActedOn[c] : QChar::category(c) == QChar::Other_Control || QChar::isSpace(c))
            return true;
    }
    return false;
}

UnsafeNames findUnsafeServerNames(QStringView servers, qsizetype keep) {
    UnsafeNames names;
    qsizetype number = 0;
    const qsizetype size = servers.size();
    for (qsizetype start = 0; start < size;) {
        qsizetype end = start;
        while (end < size && servers[end] != u'\n' && servers[end] != u'\r')
            ++end;
        // Empty lines are still numbered, though never flagged, so the numbers match the text as
        // written.
        ++number;
        const QStringView line = servers.sliced(start, end - start);
        if (isUnsafeServerName(line)) {
            // Past `keep` only the count grows, so a keep of 0 gives the count alone.
            if (names.lines.size() < keep)
                names.lines.append({number, line.toString()});
            ++names.count;
        }
        start = end;
        if (start < size)
            start +=
                servers[start] == u'\r' && start + 1 < size && servers[start + 1] == u'\n' ? 2 : 1;
    }
    return names;
}

UnsafeServerNames::UnsafeServerNames(const UnsafeNames& names)
    : OperationError(listingOf(names)), listing_(listingOf(names)) {}

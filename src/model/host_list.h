#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A collection read as a host list, as pdsh, Slurm and ClusterShell write them: `#` starts
// a comment; items are separated by `,`, blanks or line ends; `web[01-20,25]`,
// `n[1-9/2]` and `r[1-2]n[01-04]` are ranges (a leading zero sets the width, and both ends
// then have it); `"a b"` is a name as it stands; `@name` stands for the collection
// `name.txt`, read the same way. Between items, left to right: `,` adds, `!` removes, `&`
// keeps those in both, `^` those in exactly one. The inverse of foldServerNames.
struct HostList {
    QStringList servers;  // in the order they first appear, each once
    QStringList repeats;  // named more than once, each said once
};

struct HostListError {
    int line = 0;    // from 1
    int column = 0;  // from 1
    QString what;    // "a range needs its closing ]"
    QString text() const {
        return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(what);
    }
};

// The text of the collection `name` (for @name); nothing when there is none.
using CollectionText = std::function<std::optional<QString>(const QString& name)>;

// Whether `text` asks to be read as a host list: its first line is `#corvane: hosts`.
bool asksForHostList(const QString& text);

// Throws HostListError. More than `limit` servers is an error too.
HostList readHostList(const QString& text, const CollectionText& collection = {},
                      qsizetype limit = 1000000);

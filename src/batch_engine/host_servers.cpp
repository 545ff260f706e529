/*
 * Turns a host list into the servers of a launch: readHostList resolves each `@name` through a
 * lookup in the collections folder, and the servers it returns are joined one per line, counted,
 * and described by a warning per repeated name and a folded summary line.
 */
#include "batch_engine/host_servers.h"

#include <QDir>
#include <QFileInfo>

#include "common/printable_text.h"
#include "common/text_file.h"
#include "model/host_list.h"
#include "runs/name_ranges.h"

HostServers expandHostList(const QString& text, const QString& collectionsFolder) {
    const HostList read =
        readHostList(text, [&collectionsFolder](const QString& name) -> std::optional<QString> {
            // The name as given is tried before it with ".txt"; the first regular file found wins.
            for (const QString& file : {name, name + QStringLiteral(".txt")}) {
                const QString path = QDir(collectionsFolder).filePath(file);
                if (QFileInfo(path).isFile())
                    return withProgramLineEnds(readWholeFile(path));
            }
            return std::nullopt;
        });
    // For servers a and b this gives "a\nb\n" with a count of 2; an empty list gives "\n" and 0.
    HostServers expanded{read.servers.join(u'\n') + u'\n', read.servers.size(), {}};
    for (const QString& name : read.repeats)
        expanded.said.append(
            QStringLiteral("%1 appears twice; it runs once").arg(printableText(name)));
    expanded.said.append(counted(read.servers.size(), "server", "servers") + QStringLiteral(": ") +
                         printableText(foldServerNames(read.servers)));
    return expanded;
}

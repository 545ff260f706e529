#pragma once

#include <QString>
#include <QStringList>

// A collection read as a host list for a launch (see readHostList), `@name` being a file of
// `collectionsFolder`: its servers, one per line, and what is said of them before they run.
struct HostServers {
    QString servers;
    qsizetype count = 0;
    QStringList said;  // each name given twice; then "62 servers: web[01-06,08-12], db[1-22]"
};
// Throws HostListError.
HostServers expandHostList(const QString& text, const QString& collectionsFolder);

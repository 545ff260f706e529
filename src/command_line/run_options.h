#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "batch_engine/launch_options.h"
#include "common/workspace.h"
#include "model/launch_mode.h"

// What `corvane run` is asked, and how it says things.

inline const QString kRunPrefix = QStringLiteral("corvane run: ");

// What the command line asks for.
struct Options {
    QString collection;
    QString script;
    LaunchMode mode = LaunchMode::Normal;
    QString delay = QStringLiteral("0");
    bool json = false;
    // At the end instead of a line for each end: what the batch files showed.
    enum class Outputs { None, Prefixed, Grouped } outputs = Outputs::None;
    bool allowUnsafeNames = false;
    // Given on the command line; else as the workspace's corvane.ini says.
    std::optional<int> maxRunning;
    std::optional<int> timeoutSeconds;
    std::optional<QString> waves;
    std::optional<QString> stopAfterFailures;
    bool endRunningOnStop = false;
    bool confirmWaves = false;
    bool noTerminal = false;
    // --retry: the servers of a launch of the history (0: the latest) that did not end with
    // exit 0, with its template unless --template is given, and its mode unless one is.
    bool retry = false;
    qint64 retryLaunch = 0;
    bool modeGiven = false;
    QString servers;      // --servers: a host list in place of --collection
    bool dryRun = false;  // the servers, one per line, and nothing launched
};

// A command line refused: exit 2, with what is wrong.
struct UsageError {
    QString message;
};

// Null when the arguments only ask for the usage.
std::optional<Options> parseRunOptions(const QStringList& arguments);
// The help of corvane run.
QString runUsage();
// The servers the launch is for, one per line: the collection, read as a host list where
// the file or corvane.ini asks for it, or --servers. `said` gets what is told on stderr
// before the first start (their count and folded names, a name given twice). Throws
// UsageError for a host list that cannot be read or a collection that cannot.
QString serversOf(const Options& options, const Workspace& workspace, QStringList* said);
// The workspace's launch options, and over them what the command line says.
LaunchOptions launchOptionsOf(const Options& options, const Workspace& workspace);
// The file NAME stands for: NAME, else NAME.txt, in `folder` (the names the window lists),
// else a path. Throws UsageError when there is none.
QString namedFile(const QString& name, const QString& folder, const char* what);

// A line on `stream`; a closed output (a reader that has gone) loses the line, and nothing
// else.
void printLine(FILE* stream, const QString& line);
void printJsonDocument(const QJsonObject& document);
// Every line the command prints begins with its name.
QString prefixed(const QString& message);
// What the user is told of a failure.
QString failureOf(const std::exception_ptr& failure);

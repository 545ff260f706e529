/*
 * Defines the options of the run command and turns its arguments into an Options value, and from
 * that into the server text and the LaunchOptions a launch uses. runOptions lists each option
 * once, so the parser and the help text cannot disagree. parseRunOptions rejects every conflicting
 * or missing combination with a UsageError. serversOf and launchOptionsOf later merge the parsed
 * values with the workspace's collections and settings file, and a command-line value wins only
 * when it was given. The remaining helpers resolve named files and write flushed lines or JSON to
 * the standard streams.
 */
#include "command_line/run_options.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include "batch_engine/host_servers.h"
#include "command_line/command_options.h"
#include "common/text_file.h"
#include "model/host_list.h"
#include "platform/platform.h"

namespace {

// Printed first by runUsage, ahead of the option list built from runOptions.
const char kRunSynopsis[] =
    "Usage: corvane run (--collection NAME | --servers HOSTS) --template NAME\n"
    "                   [--spawn | --later] [--dry-run]\n"
    "                   [--delay SECONDS] [--max-running N] [--timeout SECONDS]\n"
    "                   [--waves SIZES] [--stop-after-failures F] [--end-running-on-stop]\n"
    "                   [--confirm-waves]\n"
    "       corvane run --retry [--launch ID] [--template NAME] [--spawn | --later] ...\n"
    "                   [--no-terminal] [--json | --output | --group] [--allow-unsafe-names]\n"
    "\n"
    "Runs one launch without a window in the workspace where the program lies, as the\n"
    "window would: the same batch files, run log record and recorded output. Without\n"
    "--spawn or --later the launch is normal: one batch file for every server.\n"
    "\n"
    "It waits for every batch file it started and prints a line as each ends, then a\n"
    "summary. Ctrl-C, SIGTERM, a hang-up or a closed output start nothing more and end the\n"
    "batch files started, and what they started. A normal launch's one batch file has one\n"
    "exit status, that of its last command: it is reported for the batch file, never for\n"
    "each of its servers.\n"
    "\n"
    "Every launch is kept in the workspace's results history; corvane results prints\n"
    "what one did (corvane results --help).\n"
    "\n";

// Printed last by runUsage; the statuses match what runCommandLine returns.
const char kRunExitStatus[] =
    "\n"
    "Exit status: 0 when every batch file ended with exit 0 (or the file was saved), 1 when\n"
    "any did not or the launch was stopped or failed once begun, 2 for a usage error or a\n"
    "launch refused before anything was written (another program holds the workspace, a\n"
    "folder missing or not writable, flagged server names, no servers or template).\n";

// The options of corvane run, each once: the parser and the help are made of them.
CommandOptions runOptions() {
    // Each entry holds the option's names, its value placeholder (empty for a flag) and its help
    // line. "h" and "help" share one entry, so isSet("help") also covers -h.
    return CommandOptions(
        QStringLiteral("run"),
        {{{QStringLiteral("collection")},
          QStringLiteral("NAME"),
          QStringLiteral("the servers: a file in collections/ (NAME or NAME.txt), or the path "
                         "of any file")},
         {{QStringLiteral("template")},
          QStringLiteral("NAME"),
          QStringLiteral("the template: a file in scripts/ (NAME or NAME.txt), or the path of "
                         "any file")},
         {{QStringLiteral("spawn")},
          QString(),
          QStringLiteral("Spawn Mode: one batch file for each server, started one after the "
                         "other")},
         {{QStringLiteral("later")},
          QString(),
          QStringLiteral("Run Later: the batch file is saved, not started; prints its path")},
         {{QStringLiteral("delay")},
          QStringLiteral("SECONDS"),
          QStringLiteral("seconds between Spawn Mode starts; 0 unless given")},
         {{QStringLiteral("max-running")},
          QStringLiteral("N"),
          QStringLiteral("at most N Spawn Mode batch files at once; by default what the "
                         "workspace's corvane.ini says")},
         {{QStringLiteral("timeout")},
          QStringLiteral("SECONDS"),
          QStringLiteral("a batch file still running then is ended; by default what "
                         "corvane.ini says")},
         {{QStringLiteral("waves")},
          QStringLiteral("SIZES"),
          QStringLiteral("Spawn Mode in waves, such as 1,5,25%: a count or a share of the "
                         "servers, the last repeated; a wave starts once the one before has "
                         "ended; by default what corvane.ini says")},
         {{QStringLiteral("stop-after-failures")},
          QStringLiteral("F"),
          QStringLiteral("Spawn Mode starts nothing more once more than F batch files (a count, "
                         "or a share such as 10%) ended other than with exit 0, ended by the "
                         "user aside; by default what corvane.ini says")},
         {{QStringLiteral("end-running-on-stop")},
          QString(),
          QStringLiteral("that stop ends the batch files running too")},
         {{QStringLiteral("confirm-waves")},
          QString(),
          QStringLiteral("after each wave, asks on the terminal whether the next starts")},
         {{QStringLiteral("servers")},
          QStringLiteral("HOSTS"),
          QStringLiteral(
              "instead of --collection: a host list, such as 'web[01-20]!web07' (ranges, "
              "# comments, ! removes, & keeps those in both, ^ those in one, @NAME a "
              "collection)")},
         {{QStringLiteral("dry-run")},
          QString(),
          QStringLiteral("prints the servers, one per line, and launches nothing")},
         {{QStringLiteral("retry")},
          QString(),
          QStringLiteral("instead of --collection: the servers of the latest launch kept in the "
                         "history that did not end with exit 0 (failed, timed out, unknown, not "
                         "started, ended by the user), with the template and mode it ran unless "
                         "others are given")},
         {{QStringLiteral("launch")},
          QStringLiteral("ID"),
          QStringLiteral("with --retry: that launch, as corvane results gives its number")},
         {{QStringLiteral("no-terminal")},
          QString(),
          QStringLiteral("no terminal windows; by default what corvane.ini says")},
         {{QStringLiteral("json")},
          QString(),
          QStringLiteral("one JSON document at the end instead of the lines (an error too)")},
         {{QStringLiteral("output")},
          QString(),
          QStringLiteral("at the end instead of the lines, what the batch files showed, as "
                         "corvane results --output prints it")},
         {{QStringLiteral("group")},
          QString(),
          QStringLiteral("at the end instead of the lines, each distinct output once, as "
                         "corvane results --group prints it")},
         {{QStringLiteral("allow-unsafe-names")},
          QString(),
          QStringLiteral("launch even when server names hold what the shell or the command "
                         "would act on (a blank anywhere, ; | & $ and the like, or a leading "
                         "- # ~); without it such a launch is refused")},
         {{QStringLiteral("h"), QStringLiteral("help")}, QString(), QStringLiteral("this help")}});
}

// Accepts 0 through limit inclusive; were the limit 100, "100" passes while "101", "-1" and "5s"
// throw. A value too large for int also fails toInt and throws.
int numberOption(const QString& option, const QString& value, int limit) {
    bool number = false;
    const int n = value.toInt(&number);
    if (!number || n < 0 || n > limit)
        throw UsageError{QStringLiteral("--%1 takes a whole number from 0 to %2, not \"%3\"")
                             .arg(option)
                             .arg(limit)
                             .arg(value)};
    return n;
}

}  // namespace

QString runUsage() {
    return QString::fromLatin1(kRunSynopsis) + runOptions().helpText() +
           QString::fromLatin1(kRunExitStatus);
}

std::optional<Options> parseRunOptions(const QStringList& arguments) {
    CommandOptions run = runOptions();
    // parse reports a problem as non-empty text rather than throwing, so it is turned into a
    // UsageError here.
    if (const QString problem = run.parse(arguments); !problem.isEmpty())
        throw UsageError{problem};
    // Help wins over every check below, even if other options conflict.
    if (run.isSet(QStringLiteral("help")))
        return std::nullopt;
    if (!run.positional().isEmpty()) {
        throw UsageError{QStringLiteral("unexpected argument %1 (see corvane run --help)")
                             .arg(run.positional().first())};
    }
    Options options;
    options.collection = run.value(QStringLiteral("collection"));
    options.script = run.value(QStringLiteral("template"));
    // The delay is kept as text and not checked here; when it is not given, options.delay keeps
    // its default.
    if (run.isSet(QStringLiteral("delay")))
        options.delay = run.value(QStringLiteral("delay"));
    // Left unset unless given, so launchOptionsOf can fall back to the settings file.
    if (run.isSet(QStringLiteral("max-running")))
        options.maxRunning =
            numberOption(QStringLiteral("max-running"), run.value(QStringLiteral("max-running")),
                         LaunchOptions::kMaxRunningLimit);
    if (run.isSet(QStringLiteral("timeout")))
        options.timeoutSeconds =
            numberOption(QStringLiteral("timeout"), run.value(QStringLiteral("timeout")),
                         LaunchOptions::kTimeoutLimit);
    // Both stay as unchecked text and are only assigned when given, which keeps them empty so
    // value_or later takes corvane.ini's values.
    for (const auto& [name, value] :
         {std::pair{QStringLiteral("waves"), &options.waves},
          std::pair{QStringLiteral("stop-after-failures"), &options.stopAfterFailures}}) {
        if (run.isSet(name))
            *value = run.value(name);
    }
    options.endRunningOnStop = run.isSet(QStringLiteral("end-running-on-stop"));
    options.confirmWaves = run.isSet(QStringLiteral("confirm-waves"));
    options.noTerminal = run.isSet(QStringLiteral("no-terminal"));
    options.allowUnsafeNames = run.isSet(QStringLiteral("allow-unsafe-names"));
    options.json = run.isSet(QStringLiteral("json"));
    const bool spawn = run.isSet(QStringLiteral("spawn"));
    const bool later = run.isSet(QStringLiteral("later"));
    if (spawn && later)
        throw UsageError{QStringLiteral("--spawn and --later cannot go together")};
    // These need --spawn even with --later; for example, "--waves 1,5" without --spawn throws
    // here.
    for (const char* rollout :
         {"waves", "stop-after-failures", "end-running-on-stop", "confirm-waves"}) {
        if (!spawn && run.isSet(QLatin1String(rollout)))
            throw UsageError{
                QStringLiteral("--%1 is for Spawn Mode: add --spawn").arg(QLatin1String(rollout))};
    }
    const bool output = run.isSet(QStringLiteral("output"));
    const bool group = run.isSet(QStringLiteral("group"));
    // Checked before the three-way conflict, so "--later --output" gets this message rather than
    // the next.
    if ((output || group) && later)
        throw UsageError{QStringLiteral("--later starts no batch file: it has no output to print")};
    // Counts the output choices; any two of --json, --output and --group are refused.
    if (int(output) + int(group) + int(options.json) > 1)
        throw UsageError{QStringLiteral("--json, --output and --group cannot go together")};
    options.outputs = output  ? Options::Outputs::Prefixed
                      : group ? Options::Outputs::Grouped
                              : Options::Outputs::None;
    options.retry = run.isSet(QStringLiteral("retry"));
    if (run.isSet(QStringLiteral("launch"))) {
        bool number = false;
        // The number is read before --retry is checked, so a missing --retry is reported ahead of
        // a bad number: "--launch abc" alone asks for --retry, while "--retry --launch 0" is
        // refused as no launch's number.
        options.retryLaunch = run.value(QStringLiteral("launch")).toLongLong(&number);
        if (!options.retry)
            throw UsageError{
                QStringLiteral("--launch picks the launch --retry runs again: add "
                               "--retry")};
        if (!number || options.retryLaunch <= 0) {
            throw UsageError{QStringLiteral("--launch takes a launch's number as corvane results "
                                            "lists it, not \"%1\"")
                                 .arg(run.value(QStringLiteral("launch")))};
        }
    }
    options.servers = run.value(QStringLiteral("servers"));
    options.dryRun = run.isSet(QStringLiteral("dry-run"));
    // --servers excludes both other sources of servers; an empty or blank list is refused just
    // below.
    if (run.isSet(QStringLiteral("servers")) && (!options.collection.isEmpty() || options.retry))
        throw UsageError{
            QStringLiteral("--servers names the servers: leave out --collection and "
                           "--retry")};
    if (run.isSet(QStringLiteral("servers")) && options.servers.trimmed().isEmpty())
        throw UsageError{QStringLiteral("--servers takes a host list, such as web[01-20]")};
    if (options.retry && !options.collection.isEmpty())
        throw UsageError{
            QStringLiteral("--retry takes its servers from the history: leave out "
                           "--collection")};
    // One source of servers is needed: a collection, --retry or a host list.
    if (options.collection.isEmpty() && !options.retry && options.servers.isEmpty())
        throw UsageError{QStringLiteral("--collection NAME is missing (see corvane run --help)")};
    // A retry may leave the template out and reuse the one the retried launch ran.
    if (options.script.isEmpty() && !options.retry)
        throw UsageError{QStringLiteral("--template NAME is missing (see corvane run --help)")};
    options.mode = launchModeFor(spawn, later);
    // Records whether a mode was chosen at all, which the mode alone cannot show, since neither
    // flag gives the normal mode.
    options.modeGiven = spawn || later;
    return options;
}

// Text from --servers is always expanded as a host list. A collection file is returned as read
// unless the settings enable host lists or its text calls for one. Expansion notes are appended to
// *said, which must point somewhere whenever expansion runs.
QString serversOf(const Options& options, const Workspace& workspace, QStringList* said) {
    QString text = options.servers;
    QString from = QStringLiteral("--servers");
    if (text.isEmpty()) {
        const QString path =
            namedFile(options.collection, workspace.collectionsFolder(), "collection");
        text = withProgramLineEnds(readWholeFile(path));
        // Errors name the collection by its file name, such as "web.txt", not by its full path.
        from = QFileInfo(path).fileName();
        if (!readLaunchOptions(workspace.settingsFile()).hostLists && !asksForHostList(text))
            return text;  // plain names, one per line, as ever
    }
    try {
        HostServers expanded = expandHostList(text, workspace.collectionsFolder());
        said->append(expanded.said);
        return expanded.servers;
    } catch (const HostListError& error) {
        // For example, an error in web.txt comes out as "web.txt, " followed by the host list's
        // own text.
        throw UsageError{from + QStringLiteral(", ") + error.text()};
    }
}

LaunchOptions launchOptionsOf(const Options& options, const Workspace& workspace) {
    // The settings file gives the defaults, and each option from the command line replaces one
    // only when it was given.
    LaunchOptions launch = readLaunchOptions(workspace.settingsFile());
    launch.maxRunning = options.maxRunning.value_or(launch.maxRunning);
    launch.timeoutSeconds = options.timeoutSeconds.value_or(launch.timeoutSeconds);
    // --no-terminal can only turn terminals off; nothing here turns them on.
    if (options.noTerminal)
        launch.terminals = false;
    launch.waves = options.waves.value_or(launch.waves);
    launch.stopAfterFailures = options.stopAfterFailures.value_or(launch.stopAfterFailures);
    // Either source turns these on; the command line cannot turn off what the settings file turns
    // on.
    launch.endRunningOnStop = launch.endRunningOnStop || options.endRunningOnStop;
    launch.confirmWaves = launch.confirmWaves || options.confirmWaves;
    // The go-ahead is asked on the terminal: without one nobody could give it.
    if (launch.confirmWaves && options.mode == LaunchMode::Spawn && !::isatty(STDIN_FILENO)) {
        throw UsageError{options.confirmWaves
                             ? QStringLiteral("--confirm-waves asks on the terminal, and standard "
                                              "input is not one")
                             : QStringLiteral("corvane.ini asks for a go-ahead between waves "
                                              "(confirmWaves), which is asked on the terminal, "
                                              "and standard input is not one")};
    }
    return launch;
}

// Looks first in folder for the name and then name.txt, for relative names only, and then takes
// the name as a path from the current directory. So "web" finds folder/web.txt, while "web.txt" is
// not tried as "web.txt.txt". A match in the folder is returned joined to the folder as given; a
// direct path is made absolute.
QString namedFile(const QString& name, const QString& folder, const char* what) {
    QStringList candidates{name};
    if (!name.endsWith(QStringLiteral(".txt")))
        candidates.append(name + QStringLiteral(".txt"));
    if (!QDir::isAbsolutePath(name)) {
        for (const QString& candidate : candidates) {
            const QFileInfo inFolder(QDir(folder).filePath(candidate));
            if (inFolder.isFile())
                return inFolder.filePath();
        }
    }
    if (QFileInfo(name).isFile())
        return QFileInfo(name).absoluteFilePath();
    // An absolute name was never looked up in the folder, so its message leaves the folder out.
    if (QDir::isAbsolutePath(name))
        throw UsageError{
            QStringLiteral("no %1 %2: it is not a file").arg(QLatin1String(what), name)};
    throw UsageError{
        QStringLiteral("no %1 %2: there is no %3 in %4, and %2 is no path of a file")
            .arg(QLatin1String(what), name, candidates.join(QStringLiteral(" or ")), folder)};
}

void printLine(FILE* stream, const QString& line) {
    // Flushed at once so lines appear as they are written even when the stream is a pipe, and
    // standard error stays in order with standard output.
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

void printJsonDocument(const QJsonObject& document) {
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

QString prefixed(const QString& message) {
    // Adds the run prefix only once, so messages that already carry it are not doubled.
    return message.startsWith(kRunPrefix) ? message : kRunPrefix + message;
}

// Rethrows to learn the exception's type, which must be a held exception; anything not derived
// from std::exception gets a fixed message.
QString failureOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return failureText(error);
    } catch (...) {
        return QStringLiteral("The launch failed.");
    }
}

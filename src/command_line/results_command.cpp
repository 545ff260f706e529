/*
 * Prints one launch of the workspace's results history. It checks the arguments and opens the
 * history read-only. It then picks the first launch the tracker lists, or the numbered one. It
 * prints that launch in one form: plain text, JSON, prefixed or grouped outputs, CSV, or server
 * names by state. Every refusal goes through refused, which always writes to stderr, adds a JSON
 * error document when --json was among the arguments, and returns 2. Otherwise the status is 0
 * only when the launch's ok count equals its server count.
 */
#include "command_line/results_command.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <cstdio>

#include "command_line/command_options.h"
#include "common/date_time_format.h"
#include "common/instance_lock.h"
#include "common/printable_text.h"
#include "common/workspace.h"
#include "runs/launch_report.h"
#include "runs/name_ranges.h"
#include "runs/run_tracker.h"

namespace {

// Printed for --help ahead of the options block, with kResultsExitStatus after it.
const char kResultsSynopsis[] =
    "Usage: corvane results [--last | --launch ID] [--json | --output | --group | --csv |\n"
    "                       --servers STATES]\n"
    "\n"
    "Prints what a launch did, as the workspace's results history (logs/results.sqlite)\n"
    "keeps it: its summary, then each server and its state. A normal launch's one batch\n"
    "file has one exit status, that of its last command: it is printed for the batch file,\n"
    "with its servers below it. It reads the history only, never waits for a running\n"
    "Corvane and works in a folder it may not write.\n"
    "\n";

const char kResultsExitStatus[] =
    "\n"
    "Exit status: 0 when every batch file of the launch ended with exit 0, 1 when any did\n"
    "not or still runs, 2 for a usage error or a launch the history does not hold.\n";

// The options of corvane results, each once: the parser and the help are made of them.
CommandOptions resultsOptions() {
    // The order here is the order of the help. --fold is not counted among the output forms below;
    // it only changes what --servers prints.
    return CommandOptions(
        QStringLiteral("results"),
        {{{QStringLiteral("last")}, QString(), QStringLiteral("the latest launch (the default)")},
         {{QStringLiteral("launch")},
          QStringLiteral("ID"),
          QStringLiteral("the launch of that number, as corvane results and corvane run --json "
                         "give it")},
         {{QStringLiteral("json")},
          QString(),
          QStringLiteral("one JSON document instead (an error too)")},
         {{QStringLiteral("output")},
          QString(),
          QStringLiteral("what each server's batch file showed, each line after \"server: \"")},
         {{QStringLiteral("group")},
          QString(),
          QStringLiteral("each distinct output once, largest group first, under its servers "
                         "(folded: web[01-03]), their count and state; then the servers that "
                         "have no output")},
         {{QStringLiteral("csv")},
          QString(),
          QStringLiteral("one row for each server: server, state, exit status, start, end, "
                         "duration in seconds, last line (RFC 4180, UTF-8); a normal launch's "
                         "one batch file in one row")},
         {{QStringLiteral("servers")},
          QStringLiteral("STATES"),
          QStringLiteral("the names of the servers in those states, one per line, to save as a "
                         "collection: any of ok, failed, timed-out, unknown, not-started, "
                         "ended-by-user, running, or all, separated by commas")},
         {{QStringLiteral("fold")},
          QString(),
          QStringLiteral("with --servers: the names folded on one line, web[01-20], as a host "
                         "list reads them back")},
         {{QStringLiteral("h"), QStringLiteral("help")}, QString(), QStringLiteral("this help")}});
}

// Text goes out in the local 8-bit encoding and is flushed at once, so stderr and stdout lines
// keep their order on a shared terminal.
void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Says why nothing is printed, with --json as a document too; the status is 2.
int refused(bool json, const QString& message) {
    print(stderr, QStringLiteral("corvane results: ") + message + u'\n');
    // The document holds the same message as stderr and an exitStatus of 2, so a script reading
    // stdout still gets an answer.
    if (json) {
        print(stdout,
              QString::fromUtf8(QJsonDocument(QJsonObject{{"error", message}, {"exitStatus", 2}})
                                    .toJson(QJsonDocument::Indented)));
    }
    return 2;
}

QString textOf(const LaunchResult& launch, const QList<BatchResult>& results) {
    // Counts other than 1 take the plural: 0 gives "0 servers".
    const QString servers =
        QStringLiteral("%1 %2")
            .arg(launch.servers)
            .arg(launch.servers == 1 ? QStringLiteral("server") : QStringLiteral("servers"));
    QString text = QStringLiteral("Launch %1, %2, %3, ")
                       .arg(launch.historyId)
                       .arg(formatLogDateTime(QLocale(), launch.started),
                            QString::fromLatin1(launchModeKey(launch.mode)));
    // A normal launch prints each batch file's one status, with its servers indented under it. The
    // server count written beside each batch file is the whole launch's.
    if (launch.mode == LaunchMode::Normal) {
        // "temp7.bat (3 servers): exit 0", and its servers under it.
        text += launch.summary() + u'\n';
        for (const BatchResult& result : results) {
            text +=
                QStringLiteral("%1 (%2): %3\n").arg(result.batchName, servers, result.state.text());
            for (const QString& server : result.servers())
                text += QStringLiteral("  ") + printableText(server) + u'\n';
        }
        return text;
    }
    text += servers + QStringLiteral(": ") + launch.summary();
    if (!launch.stopReason.isEmpty())
        text += QStringLiteral("; ") + launch.stopReason;
    text += u'\n';
    for (const BatchResult& result : results) {
        // A wave number appears only when it is above 0.
        const QString wave =
            result.wave > 0 ? QStringLiteral(" (wave %1)").arg(result.wave) : QString();
        for (const QString& server : result.servers())
            text +=
                printableText(server) + wave + QStringLiteral(": ") + result.state.text() + u'\n';
    }
    return text;
}

}  // namespace

int runResultsCommand(const QStringList& arguments, const QString& folder) {
    CommandOptions parser = resultsOptions();
    // Decided before parsing, so a malformed argument list is refused as a JSON document too.
    const bool json = CommandOptions::asksForJson(arguments);
    if (const QString problem = parser.parse(arguments); !problem.isEmpty())
        return refused(json, problem);
    // Checked before --help, so both picks together are refused even when help is asked for.
    if (parser.isSet(QStringLiteral("last")) && parser.isSet(QStringLiteral("launch")))
        return refused(json, QStringLiteral("--last and --launch each pick a launch: give one"));
    if (parser.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(kResultsSynopsis) + parser.helpText() +
                          QString::fromLatin1(kResultsExitStatus));
        return 0;
    }
    if (!parser.positional().isEmpty()) {
        return refused(json, QStringLiteral("unexpected argument %1 (see corvane results --help)")
                                 .arg(parser.positional().first()));
    }
    QSet<int> states;  // LaunchResult::Count, for --servers
    if (parser.isSet(QStringLiteral("servers"))) {
        // Each name's position here is inserted as its LaunchResult::Count value and later
        // compared with countOf. The order therefore has to follow that enumeration.
        const QStringList names{"ok",          "failed",  "timed-out", "ended-by-user",
                                "not-started", "running", "waiting",   "unknown"};
        for (const QString& name : parser.value(QStringLiteral("servers")).split(u',')) {
            const qsizetype count = names.indexOf(name.trimmed());
            // "all" inserts every value from 0 to Counts - 1, including those no name here
            // reaches.
            if (name.trimmed() == u"all") {
                for (int each = 0; each < LaunchResult::Counts; ++each)
                    states.insert(each);
            } else if (count < 0 || name.trimmed() == u"waiting") {
                return refused(json, QStringLiteral("--servers takes states among ok, failed, "
                                                    "timed-out, unknown, not-started, "
                                                    "ended-by-user, running and all, not \"%1\"")
                                         .arg(name));
            } else {
                states.insert(int(count));
            }
        }
        // What still ran when its program ended is running; what waited never started.
        if (states.contains(LaunchResult::Running))
            states.insert(LaunchResult::RunningAtExit);
        if (states.contains(LaunchResult::NotStarted))
            states.insert(LaunchResult::Waiting);
    }
    // --json is counted too, so "--json --csv" is refused, and as a JSON document.
    int forms = 0;
    for (const char* form : {"json", "output", "group", "csv", "servers"})
        forms += parser.isSet(QLatin1String(form)) ? 1 : 0;
    if (forms > 1) {
        return refused(json, QStringLiteral("--json, --output, --group, --csv and --servers each "
                                            "print the launch in a form of their own: give one "
                                            "of them"));
    }
    qint64 wanted = 0;  // 0: the latest
    if (parser.isSet(QStringLiteral("launch"))) {
        const QString value = parser.value(QStringLiteral("launch"));
        bool number = false;
        wanted = value.toLongLong(&number);
        // Anything that is not a whole number above 0 is refused ("abc", "0", "-3"), since 0
        // stands for the latest.
        if (!number || wanted <= 0) {
            return refused(json, QStringLiteral("--launch takes a launch's number as corvane "
                                                "results lists it, not \"%1\"")
                                     .arg(value));
        }
    }
    const Workspace workspace(folder);
    // A missing file is refused here, before the tracker opens it.
    if (!QFileInfo::exists(workspace.historyFile())) {
        return refused(json, QStringLiteral("no launch is kept yet: %1 does not exist")
                                 .arg(workspace.historyFile()));
    }
    // While no program holds the workspace, what the history says still runs ended with
    // the program that started it. The lock is only looked at: taking it, even for a
    // moment, would refuse a launch started at that moment.
    const bool programRunning = InstanceLock::holder(workspace) != 0;
    RunTracker tracker(workspace.tempFolder(), workspace.historyFile(),
                       ResultsHistory::Access::ReadOnly);
    tracker.setEarlierRunning(programRunning);
    QString problem;
    tracker.report = [&problem](const QString& message) { problem = message; };
    // What ended since its program did is read from the temp folder, never written here.
    if (!programRunning)
        tracker.settleEarlierRuns();
    const QList<LaunchResult> launches = tracker.launches();
    if (!problem.isEmpty())
        return refused(json, problem.section(QStringLiteral(" Results keeps"), 0, 0));
    const LaunchResult* found = nullptr;
    for (const LaunchResult& stored : launches) {
        // With no number, the first launch the tracker lists is taken.
        if (wanted == 0 || stored.historyId == wanted) {
            found = &stored;
            break;
        }
    }
    if (!found) {
        return refused(json, wanted == 0
                                 ? QStringLiteral("the history holds no launch")
                                 : QStringLiteral("the history holds no launch %1").arg(wanted));
    }
    const QList<BatchResult> results = tracker.results(*found);
    // The summary as the history keeps it, as the rows read.
    const LaunchResult& launch = *found;
    // A launch with 0 servers and 0 ok counts as all ok.
    const bool allOk = launch.counts[LaunchResult::Ok] == launch.servers;
    const OutputOf outputOf = [&](const BatchResult& result) {
        return tracker.output(launch, result);
    };
    // The file formats are UTF-8 whatever the locale, written as they are made.
    const auto toStdout = [](QByteArrayView bytes) {
        std::fwrite(bytes.data(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    // At most one form is set, since more than one was refused; the plain text is the fallback.
    if (json)
        writeLaunchJson(launch, results, toStdout);
    else if (parser.isSet(QStringLiteral("output")))
        print(stdout, prefixedOutputs(results, outputOf));
    else if (parser.isSet(QStringLiteral("group")))
        print(stdout, groupedOutputs(results, outputOf));
    else if (parser.isSet(QStringLiteral("csv")))
        writeCsvReport(results, toStdout);
    else if (!states.isEmpty()) {
        QString names;
        for (const BatchResult& result : results) {
            // Servers are picked by their batch file's state, so a batch file's servers are all
            // taken or all left.
            if (states.contains(countOf(result.state))) {
                for (const QString& server : result.servers())
                    names += printableText(server) + u'\n';
            }
        }
        // The names are split back out, skipping empty lines. No match prints nothing rather than
        // an empty line.
        if (parser.isSet(QStringLiteral("fold"))) {
            const QStringList list = names.split(u'\n', Qt::SkipEmptyParts);
            names = list.isEmpty() ? QString() : foldServerNames(list) + u'\n';
        }
        print(stdout, names);
    } else
        print(stdout, textOf(launch, results));
    // The status depends on the launch alone, whatever form was printed.
    return allOk ? 0 : 1;
}

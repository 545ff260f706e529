#include "command_line/command_line_run.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "batch_engine/launcher.h"
#include "command_line/progress_line.h"
#include "command_line/run_command.h"
#include "command_line/stop_signals.h"
#include "common/printable_text.h"
#include "common/text_file.h"
#include "model/server_lines.h"
#include "platform/run_marks.h"
#include "runs/launch_report.h"

namespace {

// The launch --retry asks for: the servers of a launch of the history that did not end with
// exit 0, in collection order, with its template and mode unless others are given.
LaunchRequest retryRequest(const Workspace& workspace, const Options& options) {
    RunTracker history(workspace.tempFolder(), workspace.historyFile(),
                       ResultsHistory::Access::ReadOnly);
    history.settleEarlierRuns();  // in a copy in memory
    const QList<LaunchResult> launches =
        QFileInfo::exists(workspace.historyFile()) ? history.launches() : QList<LaunchResult>();
    const auto found = std::find_if(launches.cbegin(), launches.cend(), [&](const LaunchResult& l) {
        return options.retryLaunch == 0 || l.historyId == options.retryLaunch;
    });
    if (found == launches.cend()) {
        throw UsageError{options.retryLaunch == 0
                             ? QStringLiteral("--retry: the history holds no launch")
                             : QStringLiteral("--retry: the history holds no launch %1")
                                   .arg(options.retryLaunch)};
    }
    const RunList::Retry retry = history.retry(*found);
    if (retry.servers.isEmpty()) {
        throw UsageError{QStringLiteral("--retry: every batch file of launch %1 ended with exit 0; "
                                        "there is nothing to retry")
                             .arg(found->historyId)};
    }
    LaunchRequest request;
    if (!options.script.isEmpty()) {
        request.script = withProgramLineEnds(
            readWholeFile(namedFile(options.script, workspace.scriptsFolder(), "template")));
    } else if (found->templateText.isEmpty()) {
        throw UsageError{QStringLiteral("--retry: launch %1 was kept by an earlier version of "
                                        "Corvane, without its template: give --template")
                             .arg(found->historyId)};
    } else {
        request.script = found->templateText;
    }
    request.delayText = options.delay;
    request.mode = options.modeGiven ? options.mode : found->mode;
    request.servers = retry.servers.join(u'\n') + u'\n';
    return request;
}

// What a launch tells the command line: only the runs and the stop matter; the log box's
// text is not printed.
class ConsoleProgress : public LaunchProgress {
  public:
    bool showsLog() const override { return false; }
    void setLogText(const QString&) override {}
    void appendLogText(QString) override {}
    void keepAlive() override {}
    void setStoppable(bool) override {}
    bool stopRequested() const override { return stop; }
    void started(const Run&) override { startedAny = true; }
    void savedForLater(const QString& path) override { saved = path; }
    void waveEnded(const QString& ended, qsizetype next) override { onWaveEnded(ended, next); }
    void finished(std::exception_ptr error) override {
        ended = true;
        failure = error;
        if (onFinished)
            onFinished();
    }

    std::function<void(const QString&, qsizetype)> onWaveEnded;
    bool stop = false;
    bool startedAny = false;
    QString saved;
    bool ended = false;
    std::exception_ptr failure;
    std::function<void()> onFinished;
};

// "web03" or "temp4.bat (20 servers)", escaped for the terminal.
QString runName(const Run& run) {
    if (run.mode == LaunchMode::Spawn)
        return printableText(run.servers().value(0));
    return QStringLiteral("%1 (%2 %3)")
        .arg(QFileInfo(run.batchPath).fileName())
        .arg(run.serverCount)
        .arg(run.serverCount == 1 ? QStringLiteral("server") : QStringLiteral("servers"));
}

class CommandLineRun {
  public:
    CommandLineRun(const Options& options, const LaunchOptions& launch, const Workspace& workspace,
                   Platform& platform)
        : options_(options),
          launch_(launch),
          workspace_(workspace),
          launcher_(workspace, platform),
          platform_(platform) {
        progress_.onWaveEnded = [this](const QString& ended, qsizetype next) {
            askGoAhead(ended, next);
        };
        // The log box's text is not printed here: a busy history says so on stderr.
        launcher_.notice = [this](const QString& message) {
            eraseProgress();
            printLine(stderr, kRunPrefix + message);
        };
    }

    int run() {
        watchSignals();
        RunTracker& tracker = launcher_.tracker();
        QObject::connect(&tracker, &RunTracker::runChanged, &tracker,
                         [this](qsizetype index) { runChanged(index); });
        QObject::connect(&tracker, &RunTracker::endingsDone, &tracker, [this] { endWhenDone(); });
        // On a terminal, a line on stderr says how far the launch is, drawn again at most
        // ten times a second, as runs change.
        showProgress_ = ::isatty(STDERR_FILENO) && !options_.json;
        redraw_.setSingleShot(true);
        redraw_.callOnTimeout([this] { drawProgress(); });
        QObject::connect(&tracker, &RunTracker::runChanged, &tracker, [this] {
            if (showProgress_ && !done_ && !redraw_.isActive())
                redraw_.start(kRedrawMs);
        });
        sinceStart_.start();
        // What earlier program runs left running, and has ended since, is kept as it ended.
        tracker.settleEarlierRuns();
        LaunchRequest request;
        try {
            if (options_.retry) {
                request = retryRequest(workspace_, options_);
                told_.servers = ServerLines(request.servers).count();
            } else {
                QStringList said;
                const QString servers = serversOf(options_, workspace_, &said);
                request = requestFromFiles(
                    QString(), namedFile(options_.script, workspace_.scriptsFolder(), "template"),
                    options_.mode, options_.delay);
                request.servers = servers;
                for (const QString& line : std::as_const(said))
                    printLine(stderr, kRunPrefix + line);
            }
            request.allowUnsafeNames = options_.allowUnsafeNames;
            request.options = launch_;
        } catch (const OperationError& error) {
            // A file the window would refuse to load is a refusal here too.
            throw UsageError{error.message()};
        }
        if (options_.mode == LaunchMode::RunLater)
            told_.servers = ServerLines(request.servers).count();
        progress_.onFinished = [this] {
            // What was not told yet (a terminal that may still have handed its run over,
            // the servers never started) is told now, in launch order.
            tellingAll_ = true;
            for (qsizetype i = 0; i < launcher_.tracker().runList().size(); ++i)
                runChanged(i);
            tellingAll_ = false;
            endWhenDone();
        };
        // The event loop runs the launch and then waits for its batch files, a line for each
        // as the tracker tells its end; the processes of those ended are looked for every
        // second.
        look_.callOnTimeout([this] { endWhenDone(); });
        look_.start(1000);
        try {
            launcher_.start(std::move(request), progress_);
        } catch (...) {
            // Failed within its first slice, after starting some: those are waited for.
            if (!progress_.startedAny)
                throw;
            progress_.finished(std::current_exception());
        }
        if (!done_)
            QCoreApplication::exec();
        look_.stop();
        redraw_.stop();
        eraseProgress();
        // A launch that failed before it started anything is a failure alone; one that
        // failed later (a full disk under the run log) still reports what it started.
        if (progress_.failure && !progress_.startedAny)
            std::rethrow_exception(progress_.failure);
        finishHistory();
        const int status = progress_.stop || progress_.failure || failedFiles_ > 0 ? 1 : 0;
        if (options_.outputs != Options::Outputs::None && stoppedBy_ != SIGPIPE)
            printOutputs();
        const QString failure =
            progress_.failure ? prefixed(failureOf(progress_.failure)) : QString();
        if (options_.json)
            printJson(status, failure);
        else
            printLine(summaryStream(),
                      options_.mode == LaunchMode::RunLater ? progress_.saved : summary());
        if (!failure.isEmpty())
            printLine(stderr, failure);
        return status;
    }

  private:
    // A backup that holds the history for a few seconds loses nothing of the launch; the
    // wait is said, and a second signal during it gives up.
    void finishHistory() {
        RunTracker& tracker = launcher_.tracker();
        if (tracker.writeHistoryNow())
            return;
        // One signal stops the launch; the next one, here, gives up the wait.
        const int before = StopSignals::taken();
        const int giveUpAfter = before > 0 ? 1 : 2;
        printLine(stderr, kRunPrefix + QStringLiteral("waiting up to %1 s for the results history, "
                                                      "which another program holds; Ctrl-C %2 "
                                                      "gives up and loses what is not written.")
                                           .arg(kHistoryWaitMs / 1000)
                                           .arg(giveUpAfter == 1 ? QStringLiteral("again")
                                                                 : QStringLiteral("twice")));
        tracker.finishHistory(kHistoryWaitMs,
                              [=] { return StopSignals::taken() - before >= giveUpAfter; });
    }

    // After a hang-up or a closed output, standard output has nobody reading it.
    FILE* summaryStream() const {
        return stoppedBy_ == SIGPIPE || stoppedBy_ == SIGHUP ? stderr : stdout;
    }

    void watchSignals() {
        signals_ = std::make_unique<StopSignals>([this](int first) {
            stoppedBy_ = first;
            progress_.stop = true;
            launcher_.stop();
            endWhenDone();
        });
    }

    // A line for run `index` as soon as it has ended, and once the launch has ended, the end
    // of the event loop when none is left.
    void runChanged(qsizetype index) {
        if (done_)
            return;
        if (index >= reported_.size())
            reported_.resize(launcher_.tracker().runList().size(), false);
        if (reported_[index])
            return;
        const RunState state = launcher_.tracker().state(index);
        // A terminal that ended without running its batch file may still hand it over
        // while the launch goes on.
        if (state.going() || (state.kind == RunState::NotRun && !progress_.ended))
            return;
        reported_[index] = true;
        report(index, state);
        if (!tellingAll_)
            endWhenDone();
    }

    qsizetype left() { return launcher_.tracker().runList().size() - files_; }

    // Ends the event loop once no run is left; after a stop, ends those still going:
    // SIGTERM to their process groups, SIGKILL 5 s later, which comes before the program
    // goes.
    void endWhenDone() {
        if (!progress_.ended || done_)
            return;
        RunTracker& tracker = launcher_.tracker();
        if (left() == 0 && tracker.endingsPending() == 0) {
            if (leftRunning())
                return;  // looked at again within a second
            done_ = true;
            QCoreApplication::exit(0);
            return;
        }
        if (progress_.stop && !std::exchange(endedGoing_, true)) {
            QList<qsizetype> going;
            for (qsizetype i = 0; i < reported_.size(); ++i) {
                if (!reported_[i])
                    going.append(i);
            }
            tracker.end(going);
        }
    }

    // Whether processes the batch files started outlive them: the program does not end
    // under them. A stop ends them (SIGTERM, SIGKILL 5 s later); a second one leaves them,
    // named.
    bool leftRunning() {
        const QList<qint64> left =
            RunMarks::now().ofProgramRun(workspace_.tempFolder(), launcher_.tracker().tag());
        if (left.isEmpty())
            return false;
        QStringList named;
        for (qint64 process : left)
            named += QString::number(process);
        if (StopSignals::taken() >= 2) {
            eraseProgress();
            printLine(stderr, kRunPrefix + QStringLiteral("left running: %1 %2.")
                                               .arg(left.size() == 1 ? QStringLiteral("process")
                                                                     : QStringLiteral("processes"),
                                                    named.join(QStringLiteral(", "))));
            return false;
        }
        if (!std::exchange(toldLeft_, true)) {
            eraseProgress();
            printLine(stderr,
                      kRunPrefix + QStringLiteral("waiting for %1 that the batch files started: "
                                                  "%2; Ctrl-C ends them, a second one leaves them.")
                                       .arg(counted(left.size(), "process", "processes"),
                                            named.join(QStringLiteral(", "))));
        }
        if (progress_.stop && !std::exchange(endedLeft_, true)) {
            RunMarks::signalAll(left, SIGTERM);
            QTimer::singleShot(kKillAfterMs, [this] {
                RunMarks::signalAll(RunMarks::now().ofProgramRun(workspace_.tempFolder(),
                                                                 launcher_.tracker().tag()),
                                    SIGKILL);
            });
        }
        return true;
    }

    void drawProgress() {
        RunTracker& tracker = launcher_.tracker();
        if (tracker.launchCount() == 0 || options_.mode == LaunchMode::RunLater)
            return;
        progressLine_.draw(
            tracker.counted(tracker.launchCount()).progress(sinceStart_.elapsed(), QLocale()));
    }

    // Asks on the terminal whether the next wave starts; anything but y or yes is no, and so
    // is the end of the input.
    void askGoAhead(const QString& ended, qsizetype next) {
        eraseProgress();
        std::fputs(
            qPrintable(kRunPrefix + ended + QStringLiteral(" Start the next %1? [y/N] ").arg(next)),
            stderr);
        std::fflush(stderr);
        answer_.clear();
        answerReader_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(answerReader_.get(), &QSocketNotifier::activated, [this, next] {
            char byte = 0;
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got == 1 && byte != '\n') {
                answer_ += byte;
                return;
            }
            answerReader_->setEnabled(false);
            const QByteArray word = answer_.trimmed().toLower();
            const bool go = word == "y" || word == "yes";
            if (got != 1)
                std::fputs("\n", stderr);  // the input ended: no
            printLine(stderr, kRunPrefix + (go ? QStringLiteral("starting the next %1.").arg(next)
                                               : QStringLiteral("stopping: nothing more starts.")));
            launcher_.goAhead(go);
        });
    }

    // The progress line goes before a line is printed on the same terminal.
    void eraseProgress() { progressLine_.erase(); }

    void report(qsizetype index, const RunState& state) {
        const Run& run = launcher_.tracker().runList()[index];
        told_.servers += run.serverCount;
        told_.count(state, run.serverCount);
        ++files_;
        if (state.failed()) {
            failedServers_ += run.serverCount;
            ++failedFiles_;
        }
        ended_.append({index, state});
        if (!options_.json && options_.outputs == Options::Outputs::None && stoppedBy_ != SIGPIPE) {
            eraseProgress();
            printLine(stdout, runName(run) + QStringLiteral(": ") + state.text());
        }
    }

    // Spawn Mode: "3 servers: 2 ok, 1 failed", then the other ends in the words Results
    // uses ("1 timed out"). Normal: the one batch file's status, which says nothing of
    // each server: "1 batch file of 3 servers: exit 0".
    QString summary() const {
        QString line;
        const QString servers = counted(told_.servers, "server", "servers");
        if (options_.mode == LaunchMode::Normal && !ended_.isEmpty()) {
            line =
                QStringLiteral("1 batch file of %1: %2").arg(servers, ended_.first().second.text());
        } else {
            QStringList parts{told_.countText(LaunchResult::Ok),
                              told_.countText(LaunchResult::Failed)};
            for (LaunchResult::Count count : {LaunchResult::TimedOut, LaunchResult::EndedByUser,
                                              LaunchResult::NotStarted, LaunchResult::Unknown}) {
                if (told_.counts[count] > 0)
                    parts += told_.countText(count);
            }
            line = servers + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
        }
        if (progress_.stop)
            line += QStringLiteral(", stopped");
        return line;
    }

    // What the launch's batch files showed, read from their recordings.
    void printOutputs() {
        RunTracker& tracker = launcher_.tracker();
        const LaunchResult launch = tracker.launches().value(0);
        if (launch.number == 0)
            return;
        const QList<BatchResult> results = tracker.results(launch);
        const OutputOf outputOf = [&](const BatchResult& result) {
            return tracker.output(launch, result);
        };
        const QString text = options_.outputs == Options::Outputs::Prefixed
                                 ? prefixedOutputs(results, outputOf)
                                 : groupedOutputs(results, outputOf);
        std::fputs(text.toLocal8Bit().constData(), summaryStream());
        std::fflush(summaryStream());
    }

    void printJson(int status, const QString& failure) {
        QJsonArray batchFiles;
        const QList<Run>& runs = launcher_.tracker().runList();
        for (const auto& [index, state] : ended_) {
            const Run& run = runs[index];
            QJsonObject file{
                {"batchFile", run.batchPath},
                {"servers", QJsonArray::fromStringList(run.servers())},
                {"state", state.text()},
                {"exitStatus", state.kind == RunState::Exited ? QJsonValue(state.exitStatus)
                                                              : QJsonValue(QJsonValue::Null)},
                {"output", run.outputPath()}};
            batchFiles.append(file);
        }
        // The launch's number in the results history (corvane results --launch); a Run
        // Later launch starts nothing and is not kept there.
        RunTracker& tracker = launcher_.tracker();
        const qint64 kept = tracker.historyIdOf(tracker.launchCount());
        QJsonObject launch{{"launch", kept > 0 ? QJsonValue(kept) : QJsonValue(QJsonValue::Null)},
                           {"mode", QString::fromLatin1(launchModeKey(options_.mode))},
                           {"servers", told_.servers},
                           // the servers of the batch files that did not end with exit 0
                           {"failedServers", failedServers_},
                           {"failedBatchFiles", failedFiles_},
                           {"stopped", progress_.stop},
                           {"exitStatus", status},
                           {"batchFiles", batchFiles}};
        if (options_.mode == LaunchMode::RunLater)
            launch.insert(QStringLiteral("saved"), progress_.saved);
        if (!failure.isEmpty())
            launch.insert(QStringLiteral("error"), failure.mid(kRunPrefix.size()));
        printJsonDocument(launch);
    }

    const Options& options_;
    const LaunchOptions launch_;
    Workspace workspace_;
    Launcher launcher_;
    Platform& platform_;
    ConsoleProgress progress_;
    std::unique_ptr<StopSignals> signals_;
    std::unique_ptr<QSocketNotifier> answerReader_;
    QByteArray answer_;
    QTimer look_;
    QTimer redraw_;
    static constexpr int kRedrawMs = 100;
    static constexpr int kHistoryWaitMs = 30000;
    QElapsedTimer sinceStart_;
    bool showProgress_ = false;
    ProgressLine progressLine_;
    QList<bool> reported_;  // each batch file's end, once told
    bool done_ = false;
    bool endedGoing_ = false;
    bool toldLeft_ = false;   // the processes left by the batch files were named
    bool endedLeft_ = false;  // and were ended after a stop
    static constexpr int kKillAfterMs = 5000;
    bool tellingAll_ = false;
    int stoppedBy_ = 0;  // the signal that stopped the launch
    LaunchResult told_;  // the servers of the batch files told, by state
    qsizetype failedServers_ = 0;
    qsizetype files_ = 0;
    qsizetype failedFiles_ = 0;
    QList<std::pair<qsizetype, RunState>> ended_;
};

}  // namespace

int runLaunch(const Options& options, const LaunchOptions& launch, const Workspace& workspace,
              Platform& platform) {
    CommandLineRun run(options, launch, workspace, platform);
    return run.run();
}

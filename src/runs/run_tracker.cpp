/*
 * RunTracker ties this program run's RunList to a watcher of the started processes and to a
 * results history. Starting a run records it, hands its process to the watcher and arms a
 * single-shot look timer. The watcher's callbacks and the timer both lead to looks at the run
 * files, and every look ends in settle(). settle() takes the RunList's changes, reads each ended
 * run once, writes the changes to the history and emits runChanged. Launches touched since the
 * last count are kept in recount_ and counted again only when asked for; launches of earlier
 * program runs come from the history.
 */
#include "runs/run_tracker.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>

RunTracker::RunTracker(const QString& tempFolder, const QString& historyFile,
                       ResultsHistory::Access access, QString tag)
    : tempFolder_(tempFolder),
      runs_(std::move(tag)),
      watch_(runs_, tempFolder),
      history_(historyFile, ResultsHistory::kDefaultKeepLaunches, access) {
    // The callback is checked at each message, so report and notice may be set after construction
    // or left unset.
    history_.report = [this](const QString& message) {
        if (report)
            report(message);
    };
    history_.notice = [this](const QString& message) {
        if (notice)
            notice(message);
    };
    // A run index means that run's started process ended; a negative one means something changed
    // without naming a run (see mayHaveEnded).
    watch_.changed = [this](qsizetype index) { mayHaveEnded(index); };
    watch_.endingDone = [this] { emit endingsDone(); };
    look_.setSingleShot(true);
    look_.setInterval(kLookMs);
    look_.callOnTimeout(this, [this] {
        QElapsedTimer cost;
        // The cost of this look sets the next interval: a look of 100 ms makes it 1900 ms, unless
        // kLookMs is longer.
        cost.start();
        lookNow();
        // A look at very many runs takes its time: at most a twentieth of the program's.
        look_.setInterval(std::max<qint64>(kLookMs, 19 * cost.elapsed()));
        // What nothing told of is found on the next look, while a run is going.
        if (runs_.runningCount() > 0)
            look_.start();
    });
}

RunTracker::~RunTracker() = default;

// The new launch is recounted, so counted() has an entry for it even before it has any runs.
int RunTracker::beginLaunch(const QDateTime& at) {
    const int launch = runs_.beginLaunch(at);
    recount_.insert(launch);
    return launch;
}

// A waiting row changes its launch's counts.
qsizetype RunTracker::plan(Run run) {
    recount_.insert(run.launch);
    return runs_.plan(std::move(run));
}

void RunTracker::addLaunch(int launch, int keepLaunches, const QString& templateText) {
    history_.setKeepLaunches(keepLaunches);
    history_.addLaunch(runs_, launch, templateText);
}

void RunTracker::started(qsizetype index, const QString& batchPath,
                         std::unique_ptr<RunProcess> process, const QDateTime& at,
                         int timeoutSeconds) {
    // The pid is read here, before the process is moved to the watcher. settle() then records and
    // announces the start before the watcher can report an end.
    runs_.start(index, batchPath, process->pid(), at);
    settle();
    watch_.watch(index, std::move(process), timeoutSeconds);
    // The timer stops itself once nothing is running, so each start re-arms it.
    if (!look_.isActive())
        look_.start();
}

void RunTracker::launchStopped(int launch, const QString& reason) {
    runs_.setStopReason(launch, reason);
    recount_.insert(launch);
    history_.recordStop(launch, reason);
}

void RunTracker::notStarted(qsizetype index, int stoppedAfterFailures) {
    runs_.notStarted(index, stoppedAfterFailures);
    settle();
}

// The order matters: earlier runs are settled from the temp folder first, then this run's ended
// states are noted while their files exist, then settle() reads their outputs before the clean-up
// removes them.
void RunTracker::beforeCleanUp() {
    settleEarlierRuns();
    runs_.noteStatesBeforeCleanUp();
    settle();  // the outputs, before they go
}

void RunTracker::settleEarlierRuns() {
    history_.settleEarlier(tempFolder_, runs_.tag());
    // Setting -1 makes the next launches() read the earlier launches again.
    earlierReadAt_ = -1;
}

void RunTracker::mayHaveEnded(qsizetype index) {
    if (index >= 0) {
        // The process the program started has ended: the run is decided now.
        runs_.look(index);
        settle();
    } else if (!look_.isActive()) {
        look_.start();
    }
}

void RunTracker::end(const QList<qsizetype>& indices) {
    // Ends the watcher already noted, such as EndedByUser, are picked up by settle().
    watch_.end(indices);
    settle();
}

qsizetype RunTracker::endingsPending() {
    return watch_.endingsPending();
}

bool RunTracker::clearHistory() {
    if (!history_.clear())
        return false;
    // The earlier launches are forgotten only when the clear succeeded.
    earlierReadAt_ = -1;
    return true;
}

bool RunTracker::finishHistory(int waitMs, const std::function<bool()>& giveUp) {
    // The look comes first, so runs that have just ended reach the history before it finishes.
    lookNow();
    return history_.finish(waitMs, giveUp);
}

bool RunTracker::writeHistoryNow() {
    lookNow();
    history_.writeNow();
    // True only when nothing is left waiting to be written.
    return !history_.pending();
}

QList<RunList::Change> recordChanges(RunList& runs, ResultsHistory& history) {
    const QList<RunList::Change> changes = runs.takeChanged();
    if (changes.isEmpty())
        return changes;
    // What ended is read once, before anyone is told: its last line and output digest
    // are then known to every reader, and its output goes into the history.
    QHash<qsizetype, QString> outputs;
    for (const RunList::Change& change : changes) {
        const qsizetype index = change.index;
        // A run that appears twice in the changes, once started and once ended, is read only once.
        if (!runs.finalState(index).final() || outputs.contains(index))
            continue;
        QByteArray digest;
        QString output = runs.output(index, RunList::kShownOutputBytes, &digest);
        runs.noteOutcome(index, output, digest);
        outputs.insert(index, std::move(output));
    }
    history.recordChanges(runs, changes, outputs);
    return changes;
}

void RunTracker::lookNow() {
    runs_.lookAtRunning();
    settle();
}

void RunTracker::settle() {
    const QList<RunList::Change> changes = recordChanges(runs_, history_);
    for (const RunList::Change& change : changes) {
        // Each changed run's launch is marked for recounting. Runs that ended for good are
        // released by the watcher.
        recount_.insert(runs_.runs()[change.index].launch);
        if (runs_.finalState(change.index).final())
            watch_.release(change.index);
        emit runChanged(change.index);
    }
}

LaunchResult RunTracker::counted(int launch) {
    // Only the launches whose runs changed since are counted again.
    counted_.resize(runs_.launches());
    for (int changed : std::as_const(recount_))
        counted_[changed - 1] = launchOf(runs_, changed);
    recount_.clear();
    return counted_.value(launch - 1);
}

QList<LaunchResult> RunTracker::launches() {
    QList<LaunchResult> all;
    // This program run's launches come newest first, followed by the stored launches of earlier
    // program runs.
    for (int launch = runs_.launches(); launch >= 1; --launch) {
        all.append(counted(launch));
        all.back().historyId = history_.idOf(launch);
    }
    if (earlierReadAt_ != runs_.launches()) {
        earlierReadAt_ = runs_.launches();
        earlier_.clear();
        for (const ResultsHistory::StoredLaunch& stored : history_.launches()) {
            if (stored.programRun == runs_.tag())
                continue;
            earlier_.append(stored.launch);
            // While no earlier run is known to be running, earlier launches are shown as ended.
            if (!earlierRunning_)
                earlier_.back().asEnded();
        }
    }
    return all + earlier_;
}

QList<BatchResult> RunTracker::results(const LaunchResult& launch) {
    // Number 0 marks a launch read from the history.
    if (launch.number == 0) {
        QList<BatchResult> results = history_.results(launch.historyId, !earlierRunning_);
        for (BatchResult& result : results)
            result.combined = launch.mode == LaunchMode::Normal;
        return results;
    }
    const RunList::Range range = runs_.launchRuns(launch.number);
    QList<BatchResult> results;
    results.reserve(range.count);
    for (qsizetype i = range.first; i < range.first + range.count; ++i) {
        const Run& run = runs_.runs()[i];
        results.append(
            BatchResult{.index = i,
                        .batchName = run.batchPath.mid(run.batchPath.lastIndexOf(u'/') + 1),
                        .serverText = run.serverText,
                        .serverCount = run.serverCount,
                        .state = runs_.finalState(i),
                        .started = run.started,
                        .ended = run.ended,
                        .lastLine = run.lastLine,
                        .digest = run.outputDigest,
                        .wave = run.wave,
                        .combined = run.mode == LaunchMode::Normal});
    }
    return results;
}

bool RunTracker::hasOutputFile(const LaunchResult& launch, const BatchResult& result) const {
    if (launch.number == 0)
        return false;
    // A going run counts as having output even before its file appears.
    return result.state.going() || QFileInfo::exists(runs_.runs()[result.index].outputPath());
}

QString RunTracker::output(const LaunchResult& launch, const BatchResult& result) {
    if (hasOutputFile(launch, result))
        return runs_.output(result.index);
    if (launch.number == 0)
        return history_.output(launch.historyId, result.index);
    // The history numbers results within their launch: in a launch whose first run is 40, run 42
    // is result 2.
    return history_.output(history_.idOf(launch.number),
                           result.index - runs_.launchRuns(launch.number).first);
}

RunList::Retry RunTracker::retry(const LaunchResult& launch, const QList<qsizetype>& places) {
    // What is acted on is what the runs' files say now.
    if (launch.number > 0) {
        lookNow();
        return runs_.retry(launch.number, places);
    }
    // For a launch from the history, places are positions in its results, and only failed results
    // are retried.
    RunList::Retry retry;
    const QList<BatchResult> all = results(launch);
    const qsizetype count = places.isEmpty() ? all.size() : places.size();
    for (qsizetype n = 0; n < count; ++n) {
        const BatchResult& result = all[places.isEmpty() ? n : places[n]];
        if (result.state.failed()) {
            retry.servers += result.servers();
            if (result.state.kind == RunState::NotStarted)
                retry.notStarted += result.serverCount;
        }
    }
    return retry;
}

QList<qsizetype> RunTracker::running(const LaunchResult& launch) {
    lookNow();
    QList<qsizetype> running;
    const RunList::Range range = runs_.launchRuns(launch.number);
    for (qsizetype i = range.first; i < range.first + range.count; ++i) {
        // Waiting runs are left out: only started ones are listed.
        if (runs_.state(i).kind == RunState::Running)
            running.append(i);
    }
    return running;
}

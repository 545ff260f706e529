#include "batch_engine/launch_job.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include "batch_engine/launcher.h"
#include "batch_engine/unsafe_names.h"
#include "common/line_end.h"
#include "model/start_delay.h"

namespace {

// The wait for a free slot ends when the tracker tells of an end; and after a second, for
// what nothing told of.
constexpr int kSlotLookMs = 1000;

const QString kNormalLogHeader = QStringLiteral("Corvane launched ");
const QString kSpawnLogHeader = QStringLiteral("Corvane (SPAWN-MODE) launched ");

}  // namespace

LaunchJob::LaunchJob(const Workspace& workspace, Platform& platform, RunTracker& tracker,
                     int& batchNumber, LaunchRequest request, LaunchProgress& progress)
    : workspace_(workspace),
      platform_(platform),
      tracker_(tracker),
      ServerNumber(batchNumber),
      request_(std::move(request)),
      progress_(progress) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.callOnTimeout([this] {
        waitingForSlot_ = false;
        if (running_)
            resume();
    });
}

LaunchJob::~LaunchJob() = default;

void LaunchJob::begin() {
    beginning_ = true;
    const auto returned = qScopeGuard([this] { beginning_ = false; });
    const std::optional<double> delayMs = startDelayMs(delayText(), QLocale());
    if (!delayMs)
        throw LaunchRefused(kBadDelayMessage);
    DelayMs = *delayMs;
    schedule_ = LaunchSchedule(DelayMs, request_.options);
    LogPath = workspace_.logFile();
    // A refused launch leaves the delay in the log box; the question about the server
    // names comes after the refusals and leaves the box as it was.
    try {
        refuse(request_);
    } catch (...) {
        progress_.setLogText(delayMsText(DelayMs));
        throw;
    }
    if (!request_.allowUnsafeNames) {
        const UnsafeNames unsafe = findUnsafeServerNames(request_.servers);
        if (unsafe.count > 0)
            throw UnsafeServerNames(unsafe);
    }
    progress_.setLogText(delayMsText(DelayMs));
    notBegun([&] {
        // The collection is needed only until it is in the spool file; the launch works
        // from what it reads back, in the same memory.
        QString servers = std::move(request_.servers);
        OutputFile spool(workspace_.spoolFile(), OutputFile::Mode::Overwrite);
        spool.write(servers);
        spool.write(kLineEnd);
        spool.close();
        written_ = std::move(servers);
    });
    running_ = true;
    try {
        prepare();
    } catch (...) {
        end(std::current_exception());
        return;
    }
    resume();
}

void LaunchJob::prepare() {
    const LaunchMode mode = request_.mode;
    if (mode != LaunchMode::Spawn)
        BatchPath = nextBatchPath(mode);
    // The launch works from what reached the disk.
    lines_.emplace(readWholeFileInto(workspace_.spoolFile(), std::exchange(written_, QString())));
    notBegun([&] {
        record_.emplace(progress_, platform_, LogPath,
                        mode == LaunchMode::Spawn ? kSpawnLogHeader : kNormalLogHeader);
    });
    recordOpen_ = true;
    composer_.emplace(request_.script);
    next_.emplace(lines_->begin());
    if (mode == LaunchMode::Normal) {
        // Written under its final name: it is started only once complete, so a part of it
        // never runs.
        batch_.emplace(createBatch(BatchPath, mode));
    } else if (mode == LaunchMode::RunLater) {
        // A user runs this file by hand, maybe much later: it takes its name only once it
        // is complete, so it is whole or absent.
        partial_ = workspace_.partialRunLaterBatch(ServerNumber);
        QFile::remove(partial_);  // left by a launch that was killed
        batch_.emplace(partial_, OutputFile::Mode::CreateNew);
    }
    if (mode != LaunchMode::Spawn) {
        if (lines_->count() > 0) {
            const qsizetype averageServer = lines_->serverCharacters() / lines_->count() + 1;
            record_->logBox.reserve(lines_->count() *
                                    (kLineEnd.size() + composer_->length(averageServer)));
        }
        return;
    }
    stoppable_.emplace(progress_);
    pauseLine_ = QStringLiteral("Pausing ") + delayText() + QStringLiteral(" seconds ...");
    servers_ = lines_->count();
    schedule_.planRollout(request_.options, servers_);
    // Every server is listed, waiting, once the launch starts; those whose turn never
    // comes end as not started.
    const int number = tracker_.beginLaunch(platform_.now());
    launchNumber_ = number;
    planned_.reserve(servers_);
    for (QStringView server : *lines_) {
        planned_.append(tracker_.plan(Run{.launch = number,
                                          .mode = LaunchMode::Spawn,
                                          .tag = tracker_.tag(),
                                          .serverText = encodeText(server),
                                          .serverCount = 1,
                                          .wave = schedule_.waveOf(planned_.size())}));
    }
    tracker_.addLaunch(number, request_.options.keepLaunches, request_.script);
    platform_.prepareStarts(request_.options.terminals);
}

void LaunchJob::resume() {
    slice_.start();
    try {
        if (request_.mode == LaunchMode::Spawn)
            spawnSlice();
        else
            writeSlice();
    } catch (...) {
        end(std::current_exception());
    }
}

void LaunchJob::giveBack() {
    record_->logBox.keepAlive();
    timer_.start(0);
}

bool LaunchJob::waitFor(int ms, bool forSlot) {
    const int wait = platform_.beginWait(ms);
    if (wait <= 0) {
        // Over as soon as begun: the launch goes on in a new slice, as after a wait on the
        // timer, so that the slice measures the launch's own work.
        slice_.start();
        return false;
    }
    waitingForSlot_ = forSlot;
    woken_ = false;
    timer_.start(wait);
    return true;
}

void LaunchJob::wake(qsizetype index) {
    // Each change is looked at once, not every run at each start: a launch of thousands
    // running at no limit would pay for all of them at every start.
    if (schedule_.hasBudget())
        changed_.append(index);
    if (waitingForSlot_ && timer_.isActive()) {
        woken_ = true;
        timer_.start(0);
    }
}

void LaunchJob::stop() {
    if (running_ && (timer_.isActive() || askedGoAhead_)) {
        askedGoAhead_ = false;
        timer_.start(0);
    }
}

void LaunchJob::goAhead(bool go) {
    if (!running_ || !std::exchange(askedGoAhead_, false))
        return;
    declined_ = !go;
    timer_.start(0);
}

// One block per server, the content of the normal and Run Later batch file.
void LaunchJob::writeSlice() {
    LogBox& logBox = record_->logBox;
    // The clock is read after every 16 KiB of blocks, not after each one: for a collection
    // of short blocks, reading it is a good part of the work.
    constexpr qsizetype kLookAtClockChars = 16 * 1024;
    qsizetype sinceLook = 0;
    while (*next_ != lines_->end()) {
        composer_->composeInto(BatchText, **next_);
        batch_->write(kLineEnd);
        batch_->write(BatchText);
        batch_->write(kLineEnd);
        record_->addServer(BatchText);
        logBox.append(kLineEnd);
        logBox.append(BatchText);
        ++*next_;
        sinceLook += BatchText.size();
        if (sinceLook < kLookAtClockChars)
            continue;
        sinceLook = 0;
        logBox.keepAlive();
        if (*next_ != lines_->end() && sliceUsedUp()) {
            giveBack();
            return;
        }
    }
    lines_->release();  // before the servers are read again below
    batch_->close();
    batch_.reset();
    if (request_.mode == LaunchMode::Normal)
        startNormal();
    else
        saveRunLater();
}

void LaunchJob::startNormal() {
    record_->flush();
    const qsizetype servers = lines_->count();
    record_->endLogBox();
    // The run keeps its servers for a retry; read back only now, when the collection's
    // own text is gone, so that a large launch never holds both at once.
    QFile spool(workspace_.spoolFile());
    const QByteArray serverText = spool.open(QIODevice::ReadOnly) ? spool.readAll() : QByteArray();
    platform_.prepareStarts(request_.options.terminals);
    const int number = tracker_.beginLaunch(platform_.now());
    const qsizetype index = tracker_.plan(Run{.launch = number,
                                              .mode = LaunchMode::Normal,
                                              .tag = tracker_.tag(),
                                              .serverText = serverText,
                                              .serverCount = servers});
    // Kept once it runs (or failed to start): the copy of a large collection does not hold
    // up its start.
    const auto kept = qScopeGuard(
        [&] { tracker_.addLaunch(number, request_.options.keepLaunches, request_.script); });
    startRecorded(index, BatchPath,
                  QStringLiteral("corvane: %1 (%2 %3)")
                      .arg(QFileInfo(BatchPath).fileName())
                      .arg(servers)
                      .arg(servers == 1 ? QStringLiteral("server") : QStringLiteral("servers")));
    done();
}

void LaunchJob::saveRunLater() {
    while (!renameToFreeName(partial_, BatchPath))
        BatchPath = nextBatchPath(LaunchMode::RunLater);
    partial_.clear();
    record_->endLogBox();
    record_->close();
    recordOpen_ = false;
    progress_.savedForLater(BatchPath);  // told once the record is closed, before the end
    end(nullptr);
}

bool LaunchJob::slotFree() {
    going_.removeIf(
        [this](qsizetype index) { return tracker_.state(index).kind != RunState::Running; });
    return schedule_.slotFree(going_.size());
}

bool LaunchJob::overBudget() {
    if (!schedule_.hasBudget() || planned_.isEmpty())
        return false;
    for (qsizetype index : std::exchange(changed_, {})) {
        // The launch's runs were planned one after the other.
        if (index < planned_.front() || index > planned_.back())
            continue;
        if (tracker_.state(index).countsAsFailure())
            failed_.insert(index);
    }
    if (!schedule_.overBudget(failed_.size()))
        return false;
    tripped_ = int(failed_.size());
    return true;
}

QString LaunchJob::waveEndText(int wave) const {
    qsizetype ok = 0;
    qsizetype failed = 0;
    // Asked before the next wave's first start: the ended wave's runs are the last started.
    for (qsizetype turn = started_ - schedule_.waveSize(wave); turn < started_; ++turn) {
        const RunState state = tracker_.state(planned_[turn]);
        ok += state.kind == RunState::Exited && state.exitStatus == 0;
        failed += state.countsAsFailure();
    }
    return QStringLiteral("Wave %1 of %2 ended: %3 ok \u00b7 %4 failed.")
        .arg(wave)
        .arg(schedule_.waveCount())
        .arg(ok)
        .arg(failed);
}

QString LaunchJob::waveLine(int wave) const {
    const qsizetype size = schedule_.waveSize(wave);
    return QStringLiteral("-- Wave %1 of %2: %3 %4")
        .arg(wave)
        .arg(schedule_.waveCount())
        .arg(size)
        .arg(size == 1 ? QStringLiteral("server") : QStringLiteral("servers"));
}

void LaunchJob::spawnSlice() {
    LogBox& logBox = record_->logBox;
    const bool limited = schedule_.limitsRunning();
    for (;;) {
        switch (step_) {
            case Step::Compose: {
                if (*next_ == lines_->end()) {
                    endSpawn();
                    return;
                }
                logBox.show();
                BatchPath = nextBatchPath(LaunchMode::Spawn);
                composer_->composeInto(BatchText, **next_);
                OutputFile batch = createBatch(BatchPath, LaunchMode::Spawn);
                batch.write(BatchText);
                batch.write(kLineEnd);
                batch.close();
                if (const int wave = schedule_.waveBeginningAt(started_))
                    record_->note(waveLine(wave));
                record_->addServer(BatchText);
                record_->flush();
                // The counter, not the place in the collection, decides: every launch after
                // the first pauses before its first server too.
                pauses_ = ServerNumber > 1;
                step_ = Step::Wave;
                break;
            }
            case Step::Wave:
                // A wave begins once every batch file of the one before has ended.
                if (overBudget()) {
                    stopSpawn();
                    return;
                }
                if (schedule_.waveBeginningAt(started_) > 1 && !progress_.stopRequested()) {
                    slotFree();  // drops what has ended from those going
                    if (!going_.isEmpty()) {
                        logBox.showNow();
                        step_ = Step::WaveLook;
                        if (waitFor(kSlotLookMs, true))
                            return;
                        break;
                    }
                }
                if (const int wave = schedule_.waveBeginningAt(started_);
                    wave > goneAheadTo_ && schedule_.confirmWaves() && !progress_.stopRequested()) {
                    // Not a box: the launch waits, the front end asks beside it.
                    logBox.showNow();
                    goneAheadTo_ = wave;
                    step_ = Step::GoAhead;
                    askedGoAhead_ = true;
                    progress_.waveEnded(waveEndText(wave - 1), schedule_.waveSize(wave));
                    return;
                }
                step_ = Step::Delay;
                if (const int pause = schedule_.pauseBefore(!pauses_);
                    pause > 0 && !progress_.stopRequested()) {
                    logBox.showNow();
                    if (waitFor(pause, false))
                        return;
                }
                break;
            case Step::GoAhead:
                if (progress_.stopRequested() || declined_) {
                    stopSpawn();
                    return;
                }
                step_ = Step::Wave;
                break;
            case Step::WaveLook:
                if (!std::exchange(woken_, false))
                    tracker_.lookNow();
                step_ = Step::Wave;
                break;
            case Step::Delay:
                step_ = Step::Slot;
                if (limited && !progress_.stopRequested() && !slotFree())
                    logBox.showNow();
                break;
            case Step::Slot:
                // Woken when a run may have ended; a look every second finds what nothing
                // told of.
                if (limited && !progress_.stopRequested() && !schedule_.slotFree(going_.size())) {
                    step_ = Step::Look;
                    if (waitFor(kSlotLookMs, true))
                        return;
                    break;
                }
                step_ = Step::Start;
                break;
            case Step::Look:
                // Told of a change, the tracker has looked at that run already; when nothing
                // told of an end for a second, it looks at them all. A look at every run
                // for every end would cost a launch of thousands more than its starts.
                if (!std::exchange(woken_, false))
                    tracker_.lookNow();
                slotFree();
                step_ = Step::Slot;
                break;
            case Step::Start: {
                if (progress_.stopRequested() || overBudget()) {
                    stopSpawn();
                    return;
                }
                if (const int wave = schedule_.waveBeginningAt(started_))
                    logBox.append(waveLine(wave) + kLineEnd);
                if (pauses_)
                    logBox.append(pauseLine_ + kLineEnd);
                logBox.append(BatchText + kLineEnd);
                logBox.show();
                startRecorded(planned_[started_], BatchPath,
                              QStringLiteral("corvane: %1 (%2)")
                                  .arg((**next_).toString(), QFileInfo(BatchPath).fileName()));
                going_.append(planned_[started_]);
                ++started_;
                ++*next_;
                step_ = Step::Compose;
                if (sliceUsedUp()) {
                    giveBack();
                    return;
                }
                break;
            }
        }
    }
}

void LaunchJob::stopSpawn() {
    // Written and recorded, but it will not run: neither its file nor the record may let
    // it pass for started.
    QFile::remove(BatchPath);
    record_->note(QStringLiteral("Not started: ") + (**next_).toString());
    LogBox& logBox = record_->logBox;
    if (tripped_ > 0) {
        const QString stopped =
            QStringLiteral("Stopped after %1 %2: %3 of %4 servers started")
                .arg(tripped_)
                .arg(tripped_ == 1 ? QStringLiteral("failure") : QStringLiteral("failures"))
                .arg(started_)
                .arg(servers_);
        record_->note(stopped + u'.');
        logBox.append(QStringLiteral("-- ") + stopped + kLineEnd);
        QString reason =
            QStringLiteral("stopped after %1 %2")
                .arg(tripped_)
                .arg(tripped_ == 1 ? QStringLiteral("failure") : QStringLiteral("failures"));
        if (const int wave = schedule_.waveOf(std::max<qsizetype>(0, started_ - 1)))
            reason += QStringLiteral(" in wave %1").arg(wave);
        tracker_.launchStopped(launchNumber_, reason);
        if (schedule_.endRunningOnStop())
            tracker_.end(going_);
    } else {
        record_->note(QStringLiteral("Stopped by the user after %1 of %2 servers.")
                          .arg(started_)
                          .arg(servers_));
        logBox.append(
            QStringLiteral("-- Stopped after %1 of %2 servers").arg(started_).arg(servers_) +
            kLineEnd);
    }
    logBox.showNow();
    done();
}

void LaunchJob::endSpawn() {
    if (lines_->emptyLinesAfterLast()) {
        // The turn that finds only empty lines still uses up a number.
        BatchPath = nextBatchPath(LaunchMode::Spawn);
    }
    record_->endLogBox();
    record_->logBox.showNow();
    done();
}

void LaunchJob::done() {
    stoppable_.reset();
    record_->close();
    recordOpen_ = false;
    end(nullptr);
}

void LaunchJob::end(std::exception_ptr failure) {
    timer_.stop();
    stoppable_.reset();
    for (qsizetype turn = started_; turn < planned_.size(); ++turn)
        tracker_.notStarted(planned_[turn], tripped_);
    planned_.clear();
    batch_.reset();
    if (!partial_.isEmpty())
        QFile::remove(std::exchange(partial_, QString()));
    if (failure && recordOpen_) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            record_->fail(failureText(error));
        } catch (...) {
            record_->fail(QStringLiteral("The launch failed."));
        }
        recordOpen_ = false;
    }
    record_.reset();  // what the log box still collects is handed over
    next_.reset();
    lines_.reset();
    written_ = QString();
    running_ = false;
    if (beginning_ && failure)
        std::rethrow_exception(failure);
    progress_.finished(failure);  // last: the front end may begin the next launch
}

void LaunchJob::refuse(const LaunchRequest& request) const {
    if (request.mode == LaunchMode::Spawn)
        LaunchSchedule::refuseUnreadable(request.options);
    if (!ServerLines::anyServer(request.servers))
        throw LaunchRefused(kNoServersMessage);
    if (request.script.isEmpty())
        throw LaunchRefused(kNoScriptMessage);
    if (request.script == kPlaceholderText)
        throw LaunchRefused(kPlaceholderScriptMessage);
    if (!QFileInfo(workspace_.root()).isDir()) {
        // Creating temp there would not help: the program's own folder has gone.
        throw LaunchNotBegun(QStringLiteral("The folder %1, where Corvane was started, was "
                                            "moved or deleted while Corvane was running. "
                                            "Start Corvane again from where it is now.")
                                 .arg(workspace_.root()));
    }
    for (const QString& folder : {workspace_.tempFolder(), workspace_.logsFolder()}) {
        if (!QFileInfo(folder).isDir()) {
            throw LaunchNotBegun(
                QStringLiteral("The folder %1 does not exist. Create it and launch again.")
                    .arg(folder));
        }
    }
    refuseOutsideLink(workspace_.spoolFile());
    refuseOutsideLink(workspace_.logFile());
}

void LaunchJob::refuseOutsideLink(const QString& path) const {
    const QFileInfo file(path);
    // Inside the workspace, not the workspace folder itself.
    if (!file.isSymLink() || (isWithin(file.symLinkTarget(), workspace_.root()) &&
                              realPath(file.symLinkTarget()) != realPath(workspace_.root())))
        return;
    throw LaunchNotBegun(QStringLiteral("%1 is a link to %2, outside the workspace. Remove the "
                                        "link and launch again.")
                             .arg(path, file.symLinkTarget()));
}

void LaunchJob::notBegun(const std::function<void()>& step) {
    try {
        step();
    } catch (const LaunchNotBegun&) {
        throw;
    } catch (const OperationError& error) {
        throw LaunchNotBegun(error.message());
    }
}

QString LaunchJob::nextBatchPath(LaunchMode mode) {
    QString path;
    do {
        ++ServerNumber;
        path = mode == LaunchMode::RunLater ? workspace_.runLaterBatch(ServerNumber)
                                            : workspace_.tempBatch(ServerNumber);
    } while (pathTaken(path));
    return path;
}

OutputFile LaunchJob::createBatch(QString& path, LaunchMode mode) {
    for (;;) {
        if (std::optional<OutputFile> batch = OutputFile::createNew(path))
            return std::move(*batch);
        path = nextBatchPath(mode);  // taken since it was looked at
    }
}

void LaunchJob::startRecorded(qsizetype index, const QString& path, const QString& title) {
    Run run = tracker_.runList()[index];
    run.batchPath = path;
    const QDateTime at = platform_.now();
    std::unique_ptr<RunProcess> process;
    try {
        process = platform_.startBatch(
            BatchStart{run.batchPath, title, run.outputPath(), run.statusPath(), run.pidPath()});
    } catch (...) {
        tracker_.notStarted(index);
        throw;
    }
    tracker_.started(index, run.batchPath, std::move(process), at, schedule_.timeLimitSeconds());
    progress_.started(tracker_.runList()[index]);
}

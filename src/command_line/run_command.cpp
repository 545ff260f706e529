#include "command_line/run_command.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "batch_engine/launcher.h"
#include "batch_engine/unsafe_names.h"
#include "command_line/command_options.h"
#include "command_line/results_command.h"
#include "common/app_info.h"
#include "common/instance_lock.h"
#include "common/printable_text.h"
#include "common/text_file.h"
#include "model/server_lines.h"
#include "platform/console_platform.h"
#include "platform/run_marks.h"
#include "runs/launch_report.h"

namespace {

const char kOverview[] =
    "Usage: corvane                      the window\n"
    "       corvane run ...              one launch without a window (corvane run --help)\n"
    "       corvane results ...          what a launch did (corvane results --help)\n"
    "       corvane --help | --version\n";

const char kRunSynopsis[] =
    "Usage: corvane run --collection NAME --template NAME [--spawn | --later]\n"
    "                   [--delay SECONDS] [--max-running N] [--timeout SECONDS]\n"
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

const char kRunExitStatus[] =
    "\n"
    "Exit status: 0 when every batch file ended with exit 0 (or the file was saved), 1 when\n"
    "any did not or the launch was stopped or failed once begun, 2 for a usage error or a\n"
    "launch refused before anything was written (another program holds the workspace, a\n"
    "folder missing or not writable, flagged server names, no servers or template).\n";

// The options of corvane run, each once: the parser and the help are made of them.
CommandOptions runOptions() {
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

const QString kPrefix = QStringLiteral("corvane run: ");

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
    bool noTerminal = false;
};

struct UsageError {
    QString message;
};

// A closed output (a reader that has gone) loses the line, and nothing else.
void printLine(FILE* stream, const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stream);
    std::fflush(stream);
}

void printJsonDocument(const QJsonObject& document) {
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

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

// Null when the arguments only ask for the usage.
std::optional<Options> parse(const QStringList& arguments) {
    CommandOptions run = runOptions();
    if (const QString problem = run.parse(arguments); !problem.isEmpty())
        throw UsageError{problem};
    if (run.isSet(QStringLiteral("help")))
        return std::nullopt;
    if (!run.positional().isEmpty()) {
        throw UsageError{QStringLiteral("unexpected argument %1 (see corvane run --help)")
                             .arg(run.positional().first())};
    }
    Options options;
    options.collection = run.value(QStringLiteral("collection"));
    options.script = run.value(QStringLiteral("template"));
    if (run.isSet(QStringLiteral("delay")))
        options.delay = run.value(QStringLiteral("delay"));
    if (run.isSet(QStringLiteral("max-running")))
        options.maxRunning =
            numberOption(QStringLiteral("max-running"), run.value(QStringLiteral("max-running")),
                         LaunchOptions::kMaxRunningLimit);
    if (run.isSet(QStringLiteral("timeout")))
        options.timeoutSeconds =
            numberOption(QStringLiteral("timeout"), run.value(QStringLiteral("timeout")),
                         LaunchOptions::kTimeoutLimit);
    options.noTerminal = run.isSet(QStringLiteral("no-terminal"));
    options.allowUnsafeNames = run.isSet(QStringLiteral("allow-unsafe-names"));
    options.json = run.isSet(QStringLiteral("json"));
    const bool spawn = run.isSet(QStringLiteral("spawn"));
    const bool later = run.isSet(QStringLiteral("later"));
    if (spawn && later)
        throw UsageError{QStringLiteral("--spawn and --later cannot go together")};
    const bool output = run.isSet(QStringLiteral("output"));
    const bool group = run.isSet(QStringLiteral("group"));
    if ((output || group) && later)
        throw UsageError{QStringLiteral("--later starts no batch file: it has no output to print")};
    if (int(output) + int(group) + int(options.json) > 1)
        throw UsageError{QStringLiteral("--json, --output and --group cannot go together")};
    options.outputs = output  ? Options::Outputs::Prefixed
                      : group ? Options::Outputs::Grouped
                              : Options::Outputs::None;
    if (options.collection.isEmpty())
        throw UsageError{QStringLiteral("--collection NAME is missing (see corvane run --help)")};
    if (options.script.isEmpty())
        throw UsageError{QStringLiteral("--template NAME is missing (see corvane run --help)")};
    options.mode = launchModeFor(spawn, later);
    return options;
}

// The workspace's launch options, and over them what the command line says.
LaunchOptions launchOptionsOf(const Options& options, const Workspace& workspace) {
    LaunchOptions launch = readLaunchOptions(workspace.settingsFile());
    launch.maxRunning = options.maxRunning.value_or(launch.maxRunning);
    launch.timeoutSeconds = options.timeoutSeconds.value_or(launch.timeoutSeconds);
    if (options.noTerminal)
        launch.terminals = false;
    return launch;
}

// The file NAME stands for: NAME, else NAME.txt, in `folder` (the names the window lists),
// else a path.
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
    if (QDir::isAbsolutePath(name))
        throw UsageError{
            QStringLiteral("no %1 %2: it is not a file").arg(QLatin1String(what), name)};
    throw UsageError{
        QStringLiteral("no %1 %2: there is no %3 in %4, and %2 is no path of a file")
            .arg(QLatin1String(what), name, candidates.join(QStringLiteral(" or ")), folder)};
}

// Whether the display that DISPLAY or WAYLAND_DISPLAY names takes a connection; empty when
// it does, else what to tell the user. Terminal windows on a display that does not answer
// would each end at once without running their batch file.
QString displayProblem() {
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x11 = qgetenv("DISPLAY");
    if (wayland.isEmpty() && x11.isEmpty())
        return QStringLiteral("no display");
    auto connects = [](const sockaddr* address, socklen_t size) {
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        bool done = ::connect(fd, address, size) == 0;
        if (!done && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            done = ::poll(&wait, 1, 1000) == 1 &&
                   ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        ::close(fd);
        return done;
    };
    auto local = [&](const QByteArray& path, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() + 2 > qsizetype(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.constData(), path.size());
        return connects(
            reinterpret_cast<const sockaddr*>(&address),
            socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0)));
    };
    if (!wayland.isEmpty()) {
        const QByteArray path =
            wayland.startsWith('/') ? wayland : qgetenv("XDG_RUNTIME_DIR") + '/' + wayland;
        if (local(path, false))
            return QString();
    }
    if (!x11.isEmpty()) {
        // [host]:number[.screen]
        const qsizetype colon = x11.lastIndexOf(':');
        const QByteArray host = colon > 0 ? x11.left(colon) : QByteArray();
        const QByteArray number = x11.mid(colon + 1).split('.').value(0);
        bool numeric = false;
        const int display = number.toInt(&numeric);
        if (numeric && (host.isEmpty() || host == "unix")) {
            const QByteArray socket = "/tmp/.X11-unix/X" + number;
            if (local(socket, false) || local(socket, true))
                return QString();
        } else if (numeric) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const QByteArray port = QByteArray::number(6000 + display);
            if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) == 0) {
                bool answered = false;
                for (addrinfo* at = found; at && !answered; at = at->ai_next)
                    answered = connects(at->ai_addr, at->ai_addrlen);
                ::freeaddrinfo(found);
                if (answered)
                    return QString();
            }
        }
    }
    return QStringLiteral("the display %1 does not answer")
        .arg(QString::fromLocal8Bit(wayland.isEmpty() ? x11 : wayland));
}

// Ctrl-C, SIGTERM, a hang-up (a closed ssh session) and a closed output (a reader such as
// `head -1` that has gone) reach the event loop through a pipe, the signal's number in
// each byte: each stops the launch in order, instead of ending the program under its
// batch files.
int signalPipe[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Counted as they come: a wait that blocks the event loop (the history's) asks this.
volatile sig_atomic_t signalsTaken = 0;

void onSignal(int signal) {
    signalsTaken = signalsTaken + 1;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Every line the command prints begins with its name.
QString prefixed(const QString& message) {
    return message.startsWith(kPrefix) ? message : kPrefix + message;
}

QString failureOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return failureText(error);
    } catch (...) {
        return QStringLiteral("The launch failed.");
    }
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
    void finished(std::exception_ptr error) override {
        ended = true;
        failure = error;
        if (onFinished)
            onFinished();
    }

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
        // The log box's text is not printed here: a busy history says so on stderr.
        launcher_.notice = [this](const QString& message) {
            eraseProgress();
            printLine(stderr, kPrefix + message);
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
            request = requestFromFiles(
                namedFile(options_.collection, workspace_.collectionsFolder(), "collection"),
                namedFile(options_.script, workspace_.scriptsFolder(), "template"), options_.mode,
                options_.delay);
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
        const sig_atomic_t before = signalsTaken;
        const int giveUpAfter = before > 0 ? 1 : 2;
        printLine(stderr, kPrefix + QStringLiteral("waiting up to %1 s for the results history, "
                                                   "which another program holds; Ctrl-C %2 "
                                                   "gives up and loses what is not written.")
                                        .arg(kHistoryWaitMs / 1000)
                                        .arg(giveUpAfter == 1 ? QStringLiteral("again")
                                                              : QStringLiteral("twice")));
        tracker.finishHistory(kHistoryWaitMs, [=] { return signalsTaken - before >= giveUpAfter; });
    }

    // After a hang-up or a closed output, standard output has nobody reading it.
    FILE* summaryStream() const {
        return stoppedBy_ == SIGPIPE || stoppedBy_ == SIGHUP ? stderr : stdout;
    }

    void watchSignals() {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
            char bytes[16];
            ssize_t read;
            while ((read = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
                if (stoppedBy_ == 0)
                    stoppedBy_ = bytes[0];
            }
            progress_.stop = true;
            launcher_.stop();
            endWhenDone();
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : kStopSignals)
            sigaction(signal, &action, nullptr);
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
        if (signalsTaken >= 2) {
            eraseProgress();
            printLine(stderr, kPrefix + QStringLiteral("left running: %1 %2.")
                                            .arg(left.size() == 1 ? QStringLiteral("process")
                                                                  : QStringLiteral("processes"),
                                                 named.join(QStringLiteral(", "))));
            return false;
        }
        if (!std::exchange(toldLeft_, true)) {
            eraseProgress();
            printLine(stderr,
                      kPrefix + QStringLiteral("waiting for %1 that the batch files started: "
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
        const QString line =
            tracker.counted(tracker.launchCount()).progress(sinceStart_.elapsed(), QLocale());
        std::fputs(qPrintable(u'\r' + line + QStringLiteral("\x1b[K")), stderr);
        std::fflush(stderr);
        progressShown_ = true;
    }

    // The progress line goes before a line is printed on the same terminal.
    void eraseProgress() {
        if (!std::exchange(progressShown_, false))
            return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }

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
            QStringList parts{counted(told_.counts[LaunchResult::Ok], "ok", "ok"),
                              counted(told_.counts[LaunchResult::Failed], "failed", "failed")};
            for (LaunchResult::Count count : {LaunchResult::TimedOut, LaunchResult::EndedByUser,
                                              LaunchResult::NotStarted, LaunchResult::Unknown}) {
                LaunchResult one;
                one.mode = LaunchMode::Spawn;
                one.counts[count] = told_.counts[count];
                if (one.counts[count] > 0)
                    parts += one.summary();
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
            launch.insert(QStringLiteral("error"), failure.mid(kPrefix.size()));
        printJsonDocument(launch);
    }

    const Options& options_;
    const LaunchOptions launch_;
    Workspace workspace_;
    Launcher launcher_;
    Platform& platform_;
    ConsoleProgress progress_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer look_;
    QTimer redraw_;
    static constexpr int kRedrawMs = 100;
    static constexpr int kHistoryWaitMs = 30000;
    QElapsedTimer sinceStart_;
    bool showProgress_ = false;
    bool progressShown_ = false;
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

// Says why nothing (or not all) ran, on standard error, and with --json as a document on
// standard output too; returns `status`.
int refused(bool json, const QString& message, int status) {
    printLine(stderr, message);
    if (json) {
        QString error = message;
        if (error.startsWith(kPrefix))
            error.remove(0, kPrefix.size());
        printJsonDocument(QJsonObject{{"error", error}, {"exitStatus", status}});
    }
    return status;
}

}  // namespace

LaunchRequest requestFromFiles(const QString& collection, const QString& script, LaunchMode mode,
                               const QString& delayText) {
    LaunchRequest request;
    request.servers = withProgramLineEnds(readWholeFile(collection));
    request.script = withProgramLineEnds(readWholeFile(script));
    request.mode = mode;
    request.delayText = delayText;
    return request;
}

bool isCommandLine(const QStringList& arguments) {
    if (arguments.size() < 2)
        return false;
    // A word of one dash is the toolkit's (-platform, -style) and goes to the window.
    const QString& first = arguments[1];
    return first == u"-h" || !first.startsWith(u'-') || first.startsWith(u"--");
}

int runCommandLine(const QStringList& arguments, const QString& folder) {
    const QString first = arguments.value(1);
    if (first == u"--help" || first == u"-h") {
        std::fputs(kOverview, stdout);
        return 0;
    }
    if (first == u"results")
        return runResultsCommand(arguments, folder);
    if (first == u"--version") {
        printLine(stdout, QStringLiteral("corvane %1").arg(versionText(programVersion())));
        return 0;
    }
    const bool json = CommandOptions::asksForJson(arguments);
    if (first != u"run") {
        std::fputs(kOverview, stderr);
        const QString message = QStringLiteral("unknown command %1").arg(first);
        printLine(stderr, QStringLiteral("corvane: ") + message);
        if (json)
            printJsonDocument(QJsonObject{{"error", message}, {"exitStatus", 2}});
        return 2;
    }
    std::optional<Options> parsed;
    try {
        parsed = parse(arguments);
    } catch (const UsageError& error) {
        return refused(json, kPrefix + error.message, 2);
    }
    if (!parsed) {
        std::fputs((QString::fromLatin1(kRunSynopsis) + runOptions().helpText() +
                    QString::fromLatin1(kRunExitStatus))
                       .toLocal8Bit()
                       .constData(),
                   stdout);
        return 0;
    }
    const Options& options = *parsed;
    const Workspace workspace(folder);
    InstanceLock lock(workspace);
    if (!lock.acquire())
        return refused(json, prefixed(lock.refusal()), 2);
    // Terminal windows where a display is there to show them.
    const QString noDisplay = displayProblem();
    ConsolePlatform platform(
        kPrefix.chopped(2), noDisplay.isEmpty() ? QStringList{QStringLiteral("x-terminal-emulator"),
                                                              QStringLiteral("xterm")}
                                                : QStringList{});
    const LaunchOptions launch = launchOptionsOf(options, workspace);
    if (!noDisplay.isEmpty() && launch.terminals && options.mode != LaunchMode::RunLater) {
        printLine(stderr, kPrefix + QStringLiteral("%1, so the batch files run without terminal "
                                                   "windows; their output is kept in %2.")
                                        .arg(noDisplay, workspace.tempFolder()));
    }
    CommandLineRun run(options, launch, workspace, platform);
    try {
        return run.run();
    } catch (const UsageError& error) {
        return refused(json, kPrefix + error.message, 2);
    } catch (const UnsafeServerNames& unsafe) {
        return refused(json,
                       kPrefix + unsafe.listing() + u'\n' + kPrefix +
                           QStringLiteral("not launched; --allow-unsafe-names launches it anyway."),
                       2);
    } catch (const LaunchRefused& refusal) {
        return refused(json, prefixed(refusal.message()), 2);
    } catch (const LaunchNotBegun& refusal) {
        return refused(json, prefixed(refusal.message()), 2);
    } catch (const std::exception& error) {
        return refused(json, prefixed(failureText(error)), 1);
    }
}

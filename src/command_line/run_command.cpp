/*
 * Dispatches the command line: help, version, the results command, or one run without a window. A
 * run is parsed first, and a dry run prints its servers before anything is written. Otherwise the
 * workspace's instance lock is taken, and a probe checks whether a display accepts connections,
 * which decides whether terminal windows are offered. The launch then goes to runLaunch. Each
 * refusal goes through refused, so usage errors and refusals before the launch give 2, and other
 * failures give 1.
 */
#include "command_line/run_command.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "batch_engine/launcher.h"
#include "batch_engine/unsafe_names.h"
#include "command_line/command_line_run.h"
#include "command_line/command_options.h"
#include "command_line/results_command.h"
#include "common/app_info.h"
#include "common/instance_lock.h"
#include "common/text_file.h"
#include "platform/console_platform.h"

namespace {

// Printed to standard output for --help and to standard error, ahead of the message, for an
// unknown command.
const char kOverview[] =
    "Usage: corvane                      the window\n"
    "       corvane run ...              one launch without a window (corvane run --help)\n"
    "       corvane results ...          what a launch did (corvane results --help)\n"
    "       corvane --help | --version\n";

// Whether the display that DISPLAY or WAYLAND_DISPLAY names takes a connection; empty when
// it does, else what to tell the user. Terminal windows on a display that does not answer
// would each end at once without running their batch file.
QString displayProblem() {
    // WAYLAND_DISPLAY is tried before DISPLAY, and a display answering on either one is enough.
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray x11 = qgetenv("DISPLAY");
    if (wayland.isEmpty() && x11.isEmpty())
        return QStringLiteral("no display");
    // Connects without blocking, then waits at most 1000 ms for the socket to become writable;
    // only a zero SO_ERROR counts as an answer. The descriptor is closed whatever the outcome, and
    // SOCK_CLOEXEC keeps it out of any child started meanwhile.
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
    // For an abstract name, the first byte of sun_path stays zero from the zeroed struct and the
    // name follows at offset 1; the length counts that byte but no terminator. The size check
    // leaves room for both, so with a 108-byte sun_path the longest path taken is 106 bytes.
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
        // For "host:10.0", host is "host" and number is "10"; for ":0", colon is 0, so host is
        // empty; without any colon, lastIndexOf gives -1 and mid(0) takes the whole value.
        const QByteArray host = colon > 0 ? x11.left(colon) : QByteArray();
        const QByteArray number = x11.mid(colon + 1).split('.').value(0);
        bool numeric = false;
        const int display = number.toInt(&numeric);
        if (numeric && (host.isEmpty() || host == "unix")) {
            // A local X server listens on this path or on the same name in the abstract namespace,
            // so both are tried.
            const QByteArray socket = "/tmp/.X11-unix/X" + number;
            if (local(socket, false) || local(socket, true))
                return QString();
        } else if (numeric) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            // An X display on another host listens on TCP port 6000 plus its number, so display 10
            // is port 6010.
            const QByteArray port = QByteArray::number(6000 + display);
            if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) == 0) {
                bool answered = false;
                // Stops at the first address that answers; the list is freed whether or not any
                // did.
                for (addrinfo* at = found; at && !answered; at = at->ai_next)
                    answered = connects(at->ai_addr, at->ai_addrlen);
                ::freeaddrinfo(found);
                if (answered)
                    return QString();
            }
        }
    }
    // Names the WAYLAND_DISPLAY value when one is set, even if DISPLAY was also tried.
    return QStringLiteral("the display %1 does not answer")
        .arg(QString::fromLocal8Bit(wayland.isEmpty() ? x11 : wayland));
}

// Says why nothing (or not all) ran, on standard error, and with --json as a document on
// standard output too; returns `status`.
int refused(bool json, const QString& message, int status) {
    printLine(stderr, message);
    if (json) {
        QString error = message;
        // The JSON error holds the bare message, without the run prefix the terminal line carries.
        if (error.startsWith(kRunPrefix))
            error.remove(0, kRunPrefix.size());
        printJsonDocument(QJsonObject{{"error", error}, {"exitStatus", status}});
    }
    return status;
}

}  // namespace

LaunchRequest requestFromFiles(const QString& collection, const QString& script, LaunchMode mode,
                               const QString& delayText) {
    LaunchRequest request;
    // Without a collection path, request.servers keeps its default value.
    if (!collection.isEmpty())
        request.servers = withProgramLineEnds(readWholeFile(collection));
    request.script = withProgramLineEnds(readWholeFile(script));
    request.mode = mode;
    request.delayText = delayText;
    return request;
}

bool isCommandLine(const QStringList& arguments) {
    // arguments[0] is the program itself, so a lone program name opens the window.
    if (arguments.size() < 2)
        return false;
    // A word of one dash is the toolkit's (-platform, -style) and goes to the window.
    const QString& first = arguments[1];
    // "-h", a word without a dash such as "run", or a "--" word such as "--version" is a command;
    // "-platform" is not.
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
    // Found in the raw arguments before parsing, so that even a parse failure or an unknown
    // command can be reported as JSON.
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
        parsed = parseRunOptions(arguments);
    } catch (const UsageError& error) {
        return refused(json, kRunPrefix + error.message, 2);
    }
    // Only --help yields no options: the full usage goes to standard output with exit 0.
    if (!parsed) {
        std::fputs(runUsage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    const Options& options = *parsed;
    const Workspace workspace(folder);
    if (options.dryRun) {
        // Before the lock: a dry run writes nothing, not even the lock.
        try {
            QStringList said;
            // Notes from expanding a host list go to standard error with the prefix, so standard
            // output holds only the servers.
            const QString servers = serversOf(options, workspace, &said);
            for (const QString& line : std::as_const(said))
                printLine(stderr, kRunPrefix + line);
            std::fputs(servers.toLocal8Bit().constData(), stdout);
            return 0;
        } catch (const UsageError& error) {
            return refused(json, kRunPrefix + error.message, 2);
        } catch (const OperationError& error) {
            return refused(json, kRunPrefix + error.message(), 2);
        }
    }
    // The lock object stays in scope until the function returns, covering the whole launch.
    InstanceLock lock(workspace);
    if (!lock.acquire())
        return refused(json, prefixed(lock.refusal()), 2);
    // Terminal windows where a display is there to show them.
    const QString noDisplay = displayProblem();
    // The prefix minus its last two characters is passed on; with no display the terminal program
    // list is empty.
    ConsolePlatform platform(
        kRunPrefix.chopped(2),
        noDisplay.isEmpty()
            ? QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("xterm")}
            : QStringList{});
    try {
        const LaunchOptions launch = launchOptionsOf(options, workspace);
        // Warns only when terminals were wanted and the mode starts batch files; Run Later only
        // saves its file.
        if (!noDisplay.isEmpty() && launch.terminals && options.mode != LaunchMode::RunLater) {
            printLine(stderr,
                      kRunPrefix + QStringLiteral("%1, so the batch files run without terminal "
                                                  "windows; their output is kept in %2.")
                                       .arg(noDisplay, workspace.tempFolder()));
        }
        return runLaunch(options, launch, workspace, platform);
    } catch (const UsageError& error) {
        return refused(json, kRunPrefix + error.message, 2);
    } catch (const UnsafeServerNames& unsafe) {
        return refused(json,
                       kRunPrefix + unsafe.listing() + u'\n' + kRunPrefix +
                           QStringLiteral("not launched; --allow-unsafe-names launches it anyway."),
                       2);
    } catch (const LaunchRefused& refusal) {
        return refused(json, prefixed(refusal.message()), 2);
    } catch (const LaunchNotBegun& refusal) {
        return refused(json, prefixed(refusal.message()), 2);
    } catch (const std::exception& error) {
        // Any other exception, after the launch may have begun, gives exit status 1, not 2.
        return refused(json, prefixed(failureText(error)), 1);
    }
}

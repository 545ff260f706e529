/*
 * Checks the desktop platform and the handler wrapper from outside. Errors thrown inside handlers
 * must become captioned messages, and batch files must start as separate shell processes that are
 * not waited for. A missing shell must raise an OperationError, a run must leave its output,
 * status and pid files, and a notice must reach a D-Bus notification service. The process tests
 * write a batch into a TempWorkspace, start it with a BatchStart from recorded(), then poll its
 * files with timeouts.
 */
#include <QtTest>

#include <QDBusConnection>

#include "common/errors.h"
#include "desktop/desktop_platform.h"
#include "runs/run_list.h"
#include "runs/terminal_text.h"
#include "support/recording_platform.h"
#include "support/temp_workspace.h"

namespace {

// The recorder's files are temp<number>.t.out and so on.
BatchStart recorded(const TempWorkspace& ws, int number) {
    // The Run is used only to derive the output, status and pid paths from the batch path and the
    // tag "t".
    Run run;
    run.batchPath = ws.workspace().tempBatch(number);
    run.tag = QStringLiteral("t");
    return BatchStart{run.batchPath, QStringLiteral("corvane: test"), run.outputPath(),
                      run.statusPath(), run.pidPath()};
}

// The desktop's notification service, as far as a notice asks of it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // Each Notify call adds one entry of application, summary, body and timeout joined by '|'.
    QStringList told;

  public slots:
    uint Notify(const QString& application, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeoutMs) {
        // An empty body leaves two bars in a row and an unset timeout arrives as -1, giving
        // "Corvane|Launch 2 ...||-1".
        told += QStringList{application, summary, body, QString::number(timeoutMs)}.join('|');
        return 1;
    }
};

}  // namespace

class PlatformTest : public QObject {
    Q_OBJECT

  private slots:
    void handlerErrorsBecomeMessages();
    void batchFileRunsAsSeparateProcess();
    void missingShellIsReported();
    void runIsRecordedOnATerminal();
    void noticeReachesTheNotificationService();
};

void PlatformTest::handlerErrorsBecomeMessages() {
    RecordingPlatform platform;
    int ran = 0;
    // A handler that does not throw runs exactly once and leaves no message.
    runHandler(platform, [&] { ++ran; });
    QCOMPARE(ran, 1);
    QCOMPARE(platform.messages(), QStringList{});

    runHandler(platform, [&] {
        throw OperationError(
            QStringLiteral("Cannot open /ws/logs/log.txt for appending: "
                           "No such file or directory"));
    });
    runHandler(platform, [] { throw std::runtime_error("disk on fire"); });
    runHandler(platform, [] { throw std::bad_alloc(); });
    // An OperationError's text passes unchanged, another std::exception gets the "The operation
    // failed: " prefix, and bad_alloc gets a fixed text.
    QCOMPARE(platform.messages(),
             (QStringList{"Cannot open /ws/logs/log.txt for appending: No such file or directory",
                          "The operation failed: disk on fire",
                          "The operation ran out of memory and was stopped."}));
    for (const auto& event : platform.events)
        QCOMPARE(event.caption, QStringLiteral("Corvane"));
}

void PlatformTest::batchFileRunsAsSeparateProcess() {
    TempWorkspace ws;
    const QString marker = ws.path("temp/ran.txt");
    ws.write("temp/temp1.bat", QStringLiteral("echo web01 > '%1'\n").arg(marker).toUtf8());
    // The empty list means no terminal window is used.
    DesktopPlatform platform(QStringLiteral("/bin/sh"), {});  // no terminal window here

    QElapsedTimer started;
    started.start();
    platform.startBatch(recorded(ws, 1));
    // startBatch must return within two seconds, so it does not wait for the script.
    QVERIFY(started.elapsed() < 2000);  // not waited for
    // The script runs on its own, so its marker is polled for up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(ws.read("temp/ran.txt"), QByteArray("web01\n"), 10000);
}

void PlatformTest::missingShellIsReported() {
    TempWorkspace ws;
    ws.write("temp/temp1.bat", "true\n");
    // The shell path does not exist, and "sh" in the list does not prevent the error.
    DesktopPlatform platform(ws.path("no-such-shell"), {QStringLiteral("sh")});
    const QString path = ws.path("temp/temp1.bat");
    try {
        platform.startBatch(recorded(ws, 1));
        QFAIL("a start without a shell was taken for a success");
    } catch (const OperationError& error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot start %1: the shell %2 was not found.")
                                      .arg(path, ws.path("no-such-shell")));
    }
}

void PlatformTest::runIsRecordedOnATerminal() {
    TempWorkspace ws;
    ws.write("temp/temp4.bat",
             "echo to stdout\necho to stderr >&2\n[ -t 1 ] && echo on a terminal\nexit 3\n");
    DesktopPlatform platform(QStringLiteral("/bin/sh"), {});
    const qint64 pid = platform.startBatch(recorded(ws, 4))->pid();
    QVERIFY(pid > 0);
    // The status file holds the script's exit code 3 and a newline.
    QTRY_COMPARE_WITH_TIMEOUT(ws.read("temp/temp4.t.status"), QByteArray("3\n"), 10000);
    // Waiting for the "Script done on " footer ensures the output file is complete before it is
    // decoded.
    QTRY_VERIFY(ws.read("temp/temp4.t.out").contains("Script done on "));
    const QString shown = TerminalText::of(ws.read("temp/temp4.t.out"));
    // The stderr line shows in the output, and "on a terminal" shows that stdout was a terminal.
    QCOMPARE(shown, QStringLiteral("to stdout\nto stderr\non a terminal\n"));
    QVERIFY(ws.read("temp/temp4.t.pid").trimmed().toLongLong() > 0);
}

void PlatformTest::noticeReachesTheNotificationService() {
    // A session bus of the test's own, for the process: the platform's notices use it.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    QVERIFY2(bus.waitForReadyRead(5000), "no dbus-daemon");
    const QByteArray address = bus.readLine().trimmed();
    // The address is set before the platform is built so its notices use this bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    DesktopPlatform platform;
    // Nobody answers: nothing is shown, and nothing waits for an answer.
    QElapsedTimer took;
    took.start();
    platform.notify("Launch 1 ended: 2 ok", QString());
    // With no service on the bus, notify must return within half a second.
    QVERIFY(took.elapsed() < 500);
    // A separate named connection plays the desktop's notification service.
    QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromUtf8(address), "desktop");
    NotificationService service;
    QVERIFY(desktop.registerObject("/org/freedesktop/Notifications", &service,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(desktop.registerService("org.freedesktop.Notifications"));
    platform.notify("Launch 2 ended: 997 ok \u00b7 3 failed", QString());
    // Delivery is asynchronous, so the recorded entry is polled for.
    QTRY_COMPARE(service.told, QStringList{"Corvane|Launch 2 ended: 997 ok \u00b7 3 failed||-1"});
    QDBusConnection::disconnectFromBus("desktop");
    bus.kill();
    bus.waitForFinished();
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"

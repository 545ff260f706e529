/*
 * Implements the recording platform. Each call appends one Event, stamped on the monotonic clock,
 * to `events` and returns the canned answer held in the matching field. A test can then replay, in
 * order, what a launch asked of the outside world. The hooks `whileMessageOpen`, `whileDialogOpen`
 * and `whilePaused` run inside the call, at the moment a real box, dialog or wait would be open.
 * The query helpers at the end filter that one list by kind.
 */
#include "support/recording_platform.h"

#include <QFile>

#include "common/errors.h"

namespace {

// Builds an event of one kind. `atNs` is the started clock's milliseconds since its reference
// times 1,000,000, so stamps are given in nanoseconds but are only as fine as a millisecond.
RecordingPlatform::Event event(RecordingPlatform::Kind kind, const QString& text = {}) {
    RecordingPlatform::Event recorded;
    recorded.kind = kind;
    recorded.text = text;
    QElapsedTimer clock;
    clock.start();
    recorded.atNs = clock.msecsSinceReference() * 1000000;
    return recorded;
}

}  // namespace

void RecordingPlatform::showMessage(const QString& caption, const QString& text) {
    Event message = event(Kind::Message, text);
    message.caption = caption;
    events.append(message);
    if (whileMessageOpen)
        whileMessageOpen(caption, text);
}

void RecordingPlatform::openMessage(const QString& caption, const QString& text) {
    Event message = event(Kind::Message, text);
    message.caption = caption;
    // Marked as not waited for, unlike the events of showMessage, which keep the default of true.
    message.waited = false;
    events.append(message);
}

bool RecordingPlatform::askToProceed(const QString& caption, const QString& text,
                                     const QString& proceed, const QString& cancel) {
    Event question = event(Kind::Question, text);
    question.caption = caption;
    events.append(question);
    // Only the buttons of the latest question are kept; each question overwrites them.
    lastButtons = {proceed, cancel};
    if (whileMessageOpen)
        whileMessageOpen(caption, text);
    return proceedAnswer;
}

std::unique_ptr<RunProcess> RecordingPlatform::startBatch(const BatchStart& batch) {
    // Throws before anything is recorded, so a failed start leaves no Start event and no entry in
    // `processes`.
    if (failStarts)
        throw OperationError(QStringLiteral("Cannot start %1: no shell").arg(batch.path));
    QFile file(batch.path);
    Event start = event(Kind::Start, batch.path);
    // Reads the file as it stands at the moment of the start; if it cannot be opened, or
    // `keepsStartedFiles` is off, `fileAtStart` stays empty.
    if (keepsStartedFiles && file.open(QIODevice::ReadOnly))
        start.fileAtStart = file.readAll();
    start.start = batch;
    events.append(start);
    auto process = std::make_unique<FakeProcess>();
    // Only a guarded pointer is kept, since the caller owns the process; the entry turns null once
    // the process is destroyed.
    processes.append(process.get());
    return process;
}

int RecordingPlatform::runDialog(QDialog& dialog) {
    events.append(event(Kind::Dialog));
    if (whileDialogOpen)
        whileDialogOpen(dialog);
    return dialogAnswer;
}

QString RecordingPlatform::askSaveFile(const QString& caption, const QString& suggestedName) {
    Event ask = event(Kind::AskSaveFile, suggestedName);
    ask.caption = caption;
    events.append(ask);
    return saveFileAnswer;
}

int RecordingPlatform::beginWait(int milliseconds) {
    Event pause = event(Kind::Pause);
    pause.milliseconds = milliseconds;
    events.append(pause);
    if (whilePaused)
        whilePaused(milliseconds);
    // With `realWaits` off, the caller is told the wait took 0 ms, so a 5000 ms pause passes at
    // once.
    return realWaits ? milliseconds : 0;
}

void RecordingPlatform::openWebPage(const QUrl& url) {
    events.append(event(Kind::OpenPage, url.toString()));
}

void RecordingPlatform::notify(const QString& summary, const QString& body) {
    Event notice = event(Kind::Notice, body);
    notice.caption = summary;
    events.append(notice);
}

void RecordingPlatform::repaint(QWidget&) {
    events.append(event(Kind::Repaint));
}

// Copies the matching events in the order they were recorded.
QList<RecordingPlatform::Event> RecordingPlatform::eventsOf(Kind kind) const {
    QList<Event> found;
    for (const Event& event : events) {
        if (event.kind == kind)
            found.append(event);
    }
    return found;
}

QStringList RecordingPlatform::messages() const {
    return valuesOf(Kind::Message, &Event::text);
}

QStringList RecordingPlatform::startedPaths() const {
    return valuesOf(Kind::Start, &Event::text);
}

QList<int> RecordingPlatform::pauses() const {
    return valuesOf(Kind::Pause, &Event::milliseconds);
}

QStringList RecordingPlatform::openedPages() const {
    return valuesOf(Kind::OpenPage, &Event::text);
}

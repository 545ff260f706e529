/*
 * Follows a recording through a TerminalText screen. The first look reads up to maxBytes of the
 * file's end. Later looks seek to read_ and add only the new bytes, and begin anew from the last
 * half of maxBytes when the file shrank or the shown span outgrew the limit. Each look returns
 * finished lines and the line still being written.
 */
#include "runs/output_follower.h"

#include <QFile>
#include <QLocale>

#include "common/text_file.h"
#include "runs/run_list.h"

OutputFollower::OutputFollower(QString path, qint64 maxBytes, bool digest)
    : path_(std::move(path)), maxBytes_(maxBytes), wantsDigest_(digest) {}

std::optional<OutputFollower::Change> OutputFollower::look(bool ended) {
    Change change;
    // Begins anew from the last `bytes` of the file.
    auto restart = [&](qint64 bytes) {
        change.restart = true;
        qint64 leftOut = 0;
        const QByteArray tail = readFileTail(path_, bytes, &leftOut);
        screen_ = TerminalText(leftOut == 0);
        screen_.add(tail);
        // The digest is noted only when the tail is the whole file.
        if (wantsDigest_ && leftOut == 0)
            digest_ = outputDigest(tail);
        shownFrom_ = leftOut;
        read_ = leftOut + tail.size();
        if (leftOut > 0) {
            change.added = QStringLiteral("[%1 bytes before this were left out]\n")
                               .arg(QLocale().toString(leftOut));
        }
    };
    if (read_ < 0) {
        // The first look is one read of the file's end.
        ended_ = ended;
        restart(maxBytes_);
    } else {
        QFile file(path_);
        const bool opened = file.open(QIODevice::ReadOnly);
        const qint64 size = opened ? file.size() : 0;
        if (size == read_ && ended == ended_)
            return std::nullopt;
        ended_ = ended;
        // With maxBytes 1,000,000 and shownFrom_ 0, a size of 1,000,001 restarts from the last
        // 500,000 bytes.
        if (size < read_ || size - shownFrom_ > maxBytes_) {
            restart(maxBytes_ / 2);
        } else if (size > read_ && file.seek(read_)) {
            const QByteArray added = file.read(size - read_);
            screen_.add(added);
            read_ += added.size();
        }
    }
    if (ended)
        screen_.endInput();
    change.added += screen_.takeFinished();
    change.tail = screen_.heldBack(ended) + screen_.currentLine();
    return change;
}

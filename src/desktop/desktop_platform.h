/*
 * Declares the desktop Platform. Each override is carried out by a Qt call, except beginWait,
 * which waits on nothing. Batch starting is handed to the single BatchStarter member.
 */
#pragma once

#include "platform/batch_starter.h"
#include "platform/platform.h"

// The real outside world on a Linux desktop: message boxes and file dialogs, batch files
// started on recorded terminals (see BatchStarter), waits as asked.
class DesktopPlatform : public Platform {
  public:
    // By default the shell is /bin/sh, the terminals are x-terminal-emulator and xterm, and the
    // recorder is /usr/bin/script; all three are moved into the BatchStarter.
    explicit DesktopPlatform(QString shell = QStringLiteral("/bin/sh"),
                             QStringList terminals = {QStringLiteral("x-terminal-emulator"),
                                                      QStringLiteral("xterm")},
                             QString recorder = QStringLiteral("/usr/bin/script"));

    void showMessage(const QString& caption, const QString& text) override;
    void openMessage(const QString& caption, const QString& text) override;
    bool askToProceed(const QString& caption, const QString& text, const QString& proceed,
                      const QString& cancel) override;
    void prepareStarts(bool terminals) override;
    std::unique_ptr<RunProcess> startBatch(const BatchStart& start) override;
    int runDialog(QDialog& dialog) override;
    QString askSaveFile(const QString& caption, const QString& suggestedName) override;
    // Gives back the milliseconds it was asked for and waits on nothing itself.
    int beginWait(int milliseconds) override { return milliseconds; }
    void openWebPage(const QUrl& url) override;
    void notify(const QString& summary, const QString& body) override;
    QDateTime now() override;
    void repaint(QWidget& widget) override;

  private:
    // Built once in the constructor; prepareStarts and startBatch only forward to it.
    BatchStarter starter_;
};

/*
 * Shows the launch options in a dialog and gives them back as edited: the constructor fills each
 * control from the options given, and options() reads the controls into a copy of those same
 * options.
 */
#include "options_dialog.h"

#include <QPushButton>

#include "ui_options_dialog.h"

OptionsDialog::OptionsDialog(const LaunchOptions& options, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::OptionsDialog>()), given_(options) {
    ui_->setupUi(this);
    // Ranges go before values, since a spin box clamps setValue to its current range and would cut
    // a stored value to the default range.
    ui_->MaxRunning->setRange(0, LaunchOptions::kMaxRunningLimit);
    ui_->TimeoutSeconds->setRange(0, LaunchOptions::kTimeoutLimit);
    ui_->KeepLaunches->setRange(1, LaunchOptions::kKeepLaunchesLimit);
    ui_->MaxRunning->setValue(options.maxRunning);
    ui_->KeepLaunches->setValue(options.keepLaunches);
    ui_->TimeoutSeconds->setValue(options.timeoutSeconds);
    ui_->Terminals->setChecked(options.terminals);
    ui_->Waves->setText(options.waves);
    ui_->StopAfterFailures->setText(options.stopAfterFailures);
    ui_->EndRunningOnStop->setChecked(options.endRunningOnStop);
    ui_->ConfirmWaves->setChecked(options.confirmWaves);
    ui_->HostLists->setChecked(options.hostLists);
    // Enter then accepts the dialog.
    ui_->Buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    ui_->MaxRunning->setFocus();
}

OptionsDialog::~OptionsDialog() = default;

LaunchOptions OptionsDialog::options() const {
    // What the dialog does not show is kept as it was.
    LaunchOptions options = given_;
    options.maxRunning = ui_->MaxRunning->value();
    options.timeoutSeconds = ui_->TimeoutSeconds->value();
    options.terminals = ui_->Terminals->isChecked();
    options.keepLaunches = ui_->KeepLaunches->value();
    // The typed text is trimmed, so blanks around it are not kept.
    options.waves = ui_->Waves->text().trimmed();
    options.stopAfterFailures = ui_->StopAfterFailures->text().trimmed();
    options.endRunningOnStop = ui_->EndRunningOnStop->isChecked();
    options.confirmWaves = ui_->ConfirmWaves->isChecked();
    options.hostLists = ui_->HostLists->isChecked();
    options.unreadable.clear();  // the check box says it now
    return options;
}

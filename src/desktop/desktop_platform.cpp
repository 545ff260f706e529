/*
 * Implements the Platform interface with Qt. Message boxes either block or open window-modal, and
 * batch starts are forwarded to a BatchStarter built from the constructor's shell, terminals and
 * recorder. Desktop notices go over the session D-Bus without waiting for a reply.
 */
#include "desktop/desktop_platform.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

DesktopPlatform::DesktopPlatform(QString shell, QStringList terminals, QString recorder)
    : starter_(std::move(shell), std::move(terminals), std::move(recorder)) {}

// exec() runs a nested event loop and returns only after the box is closed.
void DesktopPlatform::showMessage(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
}

// Unlike showMessage, this returns at once. The box has the active window as its parent, if there
// is one, and deletes itself on close, so nothing here holds it.
void DesktopPlatform::openMessage(const QString& caption, const QString& text) {
    QWidget* window = QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal blocks only the parent window; with no active window, the whole application is
    // blocked until the box closes.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

bool DesktopPlatform::askToProceed(const QString& caption, const QString& text,
                                   const QString& proceed, const QString& cancel) {
    QMessageBox box(QMessageBox::NoIcon, caption, text);
    QPushButton* go = box.addButton(proceed, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(cancel, QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so Enter, Esc or closing the box all leave
    // clickedButton different from go, and the result is false.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == go;
}

void DesktopPlatform::prepareStarts(bool terminals) {
    starter_.prepareStarts(terminals);
}

std::unique_ptr<RunProcess> DesktopPlatform::startBatch(const BatchStart& start) {
    return starter_.startBatch(start);
}

int DesktopPlatform::runDialog(QDialog& dialog) {
    return dialog.exec();
}

QString DesktopPlatform::askSaveFile(const QString& caption, const QString& suggestedName) {
    // Gives an empty string when the user cancels the dialog.
    return QFileDialog::getSaveFileName(nullptr, caption, suggestedName);
}

void DesktopPlatform::notify(const QString& summary, const QString& body) {
    // The freedesktop notification service, asked without waiting for its answer: a
    // desktop without one, or without a session bus, shows nothing.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The Notify arguments are, in order: application name, a replaces-id of 0 (a new notice),
    // icon name, summary, body, no actions, no hints, and a timeout of -1 (the server's default).
    call << QStringLiteral("Corvane") << 0u << QStringLiteral("corvane") << summary << body
         << QStringList() << QVariantMap() << -1;
    bus.send(call);  // its answer, the notice's number, is of no use here
}

void DesktopPlatform::openWebPage(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

QDateTime DesktopPlatform::now() {
    return QDateTime::currentDateTime();
}

void DesktopPlatform::repaint(QWidget& widget) {
    // update() only schedules a paint for a later turn of the event loop.
    widget.update();
}

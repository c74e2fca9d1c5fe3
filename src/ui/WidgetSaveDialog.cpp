/*
 * Shows a non-blocking save dialog and reports its outcome through a callback. open() builds the
 * dialog and hands the callback to two signal handlers, of which only the first to run can use it.
 * The dialog deletes itself on close, and the QPointer then turns null, which the other methods
 * rely on.
 */
#include "ui/WidgetSaveDialog.h"

#include <QDir>
#include <QFileDialog>

#include "core/Text.h"

namespace sv::ui {

WidgetSaveDialog::WidgetSaveDialog() = default;

WidgetSaveDialog::~WidgetSaveDialog() {
    if (dialog_) {
        // Going away without an answer: the dialog's signals are cut first.
        dialog_->disconnect();
        // The dialog has no parent, so one that has not yet deleted itself must be deleted here.
        delete dialog_.data();
    }
}

void WidgetSaveDialog::open(const diagnostics::SaveRequest& request, Done done) {
    // One dialog at a time: while it exists, a further request is dropped and its done is not
    // called.
    if (dialog_) return;
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title),
                                   QDir::home().filePath(QString::fromStdString(request.proposedName)));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::ShowDirsOnly, false);
    // ReadOnly keeps the user from creating folders in the dialog.
    if (!request.canCreateDirectories) dialog->setOption(QFileDialog::ReadOnly, true);
    if (request.contentType == "text/plain")
        dialog->setNameFilters({QString::fromStdString(sv::tr("Text files (*.txt)")),
                                QString::fromStdString(sv::tr("All files (*)"))});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // One answer: whichever comes first of a chosen file or the dialog closing.
    auto answer = std::make_shared<Done>(std::move(done));
    // Both handlers share one Done through the shared pointer, and the dialog as context object
    // ends the connections with it.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [answer](const QString& file) {
        // The callback is taken out and replaced by null before it is called, so the other signal,
        // or one raised during the call, finds nothing left.
        if (auto call = std::exchange(*answer, nullptr)) call(std::filesystem::path(file.toStdString()));
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int) {
        if (auto call = std::exchange(*answer, nullptr)) call(std::nullopt);
    });
    dialog_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

bool WidgetSaveDialog::isOpen() const {
    // A closed dialog may exist until the event loop deletes it, so visibility is tested too.
    return dialog_ && dialog_->isVisible();
}

void WidgetSaveDialog::raise() {
    if (!dialog_) return;
    dialog_->raise();
    dialog_->activateWindow();
}

QFileDialog* WidgetSaveDialog::dialog() const {
    return dialog_.data();
}

}  // namespace sv::ui

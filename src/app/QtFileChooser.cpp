/*
 * Runs a modal save dialog that starts in the home folder with the proposed name, and returns the
 * chosen path, or none when the user cancels.
 */
#include "app/QtFileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace sv::app {

std::optional<std::filesystem::path> QtFileChooser::chooseSaveLocation(
    const diagnostics::SaveRequest& request) {
    QFileDialog dialog(nullptr, QString::fromStdString(request.title),
                       QDir::home().filePath(QString::fromStdString(request.proposedName)));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile accepts a name that does not exist yet, as a new export needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setMimeTypeFilters({QString::fromStdString(request.contentType)});
    if (!request.canCreateDirectories) dialog.setOption(QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace sv::app

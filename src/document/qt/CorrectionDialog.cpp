/*
 * Proposes and asks for the file a correction is saved to: a name beside the picture with its last
 * extension swapped for ".kiv", then a save dialog that opens at such a proposal.
 */
#include "document/qt/CorrectionDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString KivCorrectionNameFor(const QString& pictureFile)
{
    if (pictureFile.isEmpty())
        return {};
    const QFileInfo picture(pictureFile);
    // completeBaseName drops only the last suffix, so "a.b.jpg" gives "a.b.kiv" in the picture's
    // folder.
    return QDir(picture.path()).filePath(picture.completeBaseName() + ".kiv");
}

QString KivAskCorrectionFile(QWidget* parent, const QString& proposal)
{
    QFileDialog dialog(parent, "Save correction");
    dialog.setObjectName("CorrectionSaveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({ "Kiv Color correction (*.kiv)" });
    dialog.setDefaultSuffix("kiv");
    if (!proposal.isEmpty()) {
        const QFileInfo file(proposal);
        dialog.setDirectory(file.absolutePath());
        dialog.selectFile(file.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

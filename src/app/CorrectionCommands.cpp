// Level and gamma correction, correction files and LUT export for the current document.
#include <cmath>

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QCoreApplication>

#include "app/MainForm.h"
#include "base/KivError.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Save.h"
#include "engine/KivRenderPipeline.h"
#include "engine/qt/GammaField.h"
#include "levels/qt/Hyst.h"
#include "picture/KivPictureBitmap.h"

namespace {

void ShowFileError(QWidget* parent, const std::exception& error)
{
    QMessageBox::critical(
        parent, QCoreApplication::applicationName(), QString::fromLocal8Bit(error.what()), QMessageBox::Ok);
}

// Runs the Level and gamma dialog on a document; accepted, its levels and gammas go into the document.
bool LevelAndGamma(THystogram& dialog, TMDIChild& document)
{
    KivPictureBitmap& pyramid = *document.ImageShow->Pyramid;
    pyramid.EnsureLevel(0);
    KivPictureBitmapOne& full = pyramid.Level(0);

    const std::array<QString, 3> fields = document.GammaFieldTexts();
    for (int c = 0; c < 3; ++c) {
        // What the fields show, also when an edit there is not finished.
        const KivGammaRead read = KivReadGammaField(fields[c]);
        dialog.Gamma[c] = read.Result == KivGammaResult::NotANumber ? 1.0L : read.Value();
    }
    dialog.SetLevels(KivReadLevelPairs(document.Pairs));
    dialog.Display = document.ImageShow->Display;
    dialog.CalculateHistograms(full.Pixels);
    dialog.ScaleImage(*full.Bitmap);

    if (dialog.exec() != QDialog::Accepted)
        return false;

    document.BeginChange("level and gamma correction");
    // The gammas go through the document's own fields, which keep their last valid text.
    document.SetGammaTexts(
        KivGammaFieldText(dialog.Gamma[0]), KivGammaFieldText(dialog.Gamma[1]), KivGammaFieldText(dialog.Gamma[2]));
    KivWriteLevelPairs(document.Pairs, dialog.Levels());
    if (document.Pairs.OnCountChange)
        document.Pairs.OnCountChange();
    return true;
}

} // namespace

void TMainForm::Levelandgammaadjust1Click()
{
    ReleaseTools();
    if (Tools.Current() && Hystogram)
        LevelAndGamma(*Hystogram, *Tools.Current());
}

bool TMainForm::OpenCorrection(const QString& fileName)
{
    TMDIChild* document = Tools.Current();
    if (!document)
        return false;
    KivCorrection correction;
    try {
        // The reader keeps the gamma rule: the gammas arrive with two decimals, inside the range.
        correction = KivReadCorrectionFile(QFile::encodeName(fileName).toStdString());
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    document->BeginChange("open correction file");
    document->CorrectionFile = fileName;
    correction.ApplyTo(document->Pairs);
    if (document->Pairs.OnCountChange)
        document->Pairs.OnCountChange();
    document->SetGammaTexts(KivGammaFieldText(correction.Gammas[0]), KivGammaFieldText(correction.Gammas[1]),
        KivGammaFieldText(correction.Gammas[2]));
    document->ShowPairs();
    return true;
}

bool TMainForm::SaveCorrection(const QString& fileName)
{
    TMDIChild* document = Tools.Current();
    if (!document)
        return false;
    try {
        KivWriteCorrectionFile(KivCorrection::FromPoints(document->Pairs, KivGammaFieldValue(document->GammaTextR),
                                   KivGammaFieldValue(document->GammaTextG), KivGammaFieldValue(document->GammaTextB)),
            QFile::encodeName(fileName).toStdString());
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    document->CorrectionFile = fileName;
    return true;
}

bool TMainForm::ExportLut(const QString& fileName, bool hald, int cubeSize)
{
    TMDIChild* document = Tools.Current();
    if (!document)
        return false;
    if (IsCorrectionFileOf(document, fileName)) {
        ShowFileError(this,
            KivError("Cannot save \"" + QFile::encodeName(fileName).toStdString()
                + "\": it is the correction file of this picture"));
        return false;
    }
    KivLut lut;
    bool failed = false;
    QString cause;
    try {
        // The gammas as Render reads them; a fit of its own, Last render's stays.
        lut = KivComputeLut(KivCorrection::FromPoints(document->Pairs, KivGammaFieldValue(document->GammaTextR),
                                KivGammaFieldValue(document->GammaTextG), KivGammaFieldValue(document->GammaTextB)),
            hald ? KivHaldSize : cubeSize);
    } catch (const KivRenderFitError& error) {
        failed = true;
        cause = QString::fromStdString(error.Cause());
    } catch (...) {
        failed = true;
    }
    if (failed) {
        ShowRenderError(cause);
        return false;
    }
    try {
        const std::string name = QFile::encodeName(fileName).toStdString();
        if (hald)
            KivWriteHaldFile(lut, name);
        else
            KivWriteCubeFile(lut, document->windowTitle().toStdString(), name);
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    return true;
}

void TMainForm::Opencorrection1Click()
{
    ReleaseTools();
    if (!Tools.Current())
        return;
    QFileDialog dialog(this, "Open correction");
    dialog.setObjectName("CorrectionOpenDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({ "Kiv Color correction (*.kiv)", "Any file (*)" });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        OpenCorrection(dialog.selectedFiles().constFirst());
}

void TMainForm::Savecorrection1Click()
{
    ReleaseTools();
    if (!Tools.Current())
        return;
    QFileDialog dialog(this, "Save correction");
    dialog.setObjectName("CorrectionSaveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({ "Kiv Color correction (*.kiv)" });
    dialog.setDefaultSuffix("kiv");
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SaveCorrection(dialog.selectedFiles().constFirst());
}

void TMainForm::ExportLUT1Click()
{
    ReleaseTools();
    if (!Tools.Current())
        return;
    struct Choice {
        const char* filter;
        bool hald;
        int cubeSize;
    };
    static const Choice choices[] = {
        { "Cube LUT, 33 points (*.cube)", false, 33 },
        { "Cube LUT, 17 points (*.cube)", false, 17 },
        { "Cube LUT, 65 points (*.cube)", false, 65 },
        { "Hald CLUT picture, level 8, 16-bit PNG (*.png)", true, 0 },
    };
    QStringList filters;
    for (const Choice& choice : choices)
        filters << choice.filter;
    QFileDialog dialog(this, "Export LUT");
    dialog.setObjectName("ExportLutDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix("cube");
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(filter.endsWith("(*.png)") ? "png" : "cube"); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    const Choice& choice = choices[chosen < 0 ? 0 : chosen];
    ExportLut(dialog.selectedFiles().constFirst(), choice.hald, choice.cubeSize);
}

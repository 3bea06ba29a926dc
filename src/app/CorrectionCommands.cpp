// Level and gamma correction, correction files and LUT export for the current document.
#include <cmath>

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QCoreApplication>

#include <QPointer>

#include "app/MainForm.h"
#include "base/KivError.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "document/KivRecipe.h"
#include "document/qt/ChildWin.h"
#include "document/qt/CorrectionDialog.h"
#include "document/qt/DocumentModel.h"
#include "levels/KivLevelPairs.h"
#include "document/qt/Save.h"
#include "engine/KivRenderPipeline.h"
#include "engine/qt/GammaField.h"
#include "levels/qt/Hyst.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFormat.h"

namespace {

void ShowFileError(QWidget* parent, const std::exception& error)
{
    QMessageBox::critical(
        parent, QCoreApplication::applicationName(), QString::fromLocal8Bit(error.what()), QMessageBox::Ok);
}

// A question with one button that goes on and Cancel; true when the user went on.
bool Confirm(QWidget* parent, const char* name, const QString& text, const QString& detail, const QString& goOn)
{
    QMessageBox ask(QMessageBox::Question, QCoreApplication::applicationName(), text, QMessageBox::NoButton, parent);
    ask.setObjectName(name);
    ask.setInformativeText(detail);
    QPushButton* button = ask.addButton(goOn, QMessageBox::AcceptRole);
    ask.addButton(QMessageBox::Cancel);
    ask.setDefaultButton(button);
    ask.exec();
    return ask.clickedButton() == button;
}

// Anchors that hold more than levels can say (a destination edited by hand): writing levels loses it.
bool AnchorsBeyondLevels(const KivPoints& pairs)
{
    KivPoints levels;
    KivWriteLevelPairs(levels, KivReadLevelPairs(pairs));
    const KivDocumentState now = KivDocumentState::Take(pairs, {});
    const KivDocumentState written = KivDocumentState::Take(levels, {});
    for (std::size_t i = 0; i < 5 && i < now.Pairs.size(); ++i)
        if (now.Pairs[i] != written.Pairs[i])
            return true;
    return false;
}

// Runs the Level and gamma dialog on a document; accepted, its levels and gammas go into the document.
bool LevelAndGamma(THystogram& dialog, TMDIChild& document)
{
    KivPictureBitmap& pyramid = *document.Document().Pyramid();
    pyramid.EnsureLevel(0);
    KivPictureBitmapOne& full = pyramid.Level(0);

    const std::array<QString, 3> fields = document.GammaFieldTexts();
    for (int c = 0; c < 3; ++c) {
        // What the fields show, also when an edit there is not finished.
        const KivGammaRead read = KivReadGammaField(fields[c]);
        dialog.Gamma[c] = read.Result == KivGammaResult::NotANumber ? 1.0L : read.Value();
    }
    // After shows the same: the existing pairs followed by the levels being set.
    QPointer<TMDIChild> target = &document;
    dialog.MakeCorrection = [&dialog, target](KivCorrection& correction) {
        if (!target || !dialog.AllChannelsValid())
            return false;
        KivPoints pairs;
        target->Document().Correction().ApplyTo(pairs);
        KivWriteLevelPairs(pairs, dialog.Levels());
        long double gammas[3];
        for (int c = 0; c < 3; ++c) {
            const long long kept = KivGammaHundredths(dialog.Gamma[c]);
            gammas[c] = KivGammaHundredthsInRange(kept) ? kept / 100.0L : target->Document().Gamma(c);
        }
        correction = KivCorrection::FromPoints(pairs, gammas[0], gammas[1], gammas[2]);
        return true;
    };
    dialog.SetLevels(KivReadLevelPairs(document.Document().Pairs()));
    dialog.Display = document.View()->Display;
    dialog.CalculateHistograms(full.Pixels);
    dialog.ScaleImage(*full.Bitmap);

    // The picture follows the levels before OK: the document's pairs with these levels written over them.
    const auto trial = QObject::connect(&dialog, &THystogram::levelsChanged, &document, [&dialog, target] {
        KivCorrection correction;
        const bool valid = dialog.MakeCorrection(correction);
        target->SetTrialCorrection(valid ? &correction : nullptr);
    });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    QObject::disconnect(trial);
    dialog.MakeCorrection = nullptr;
    if (target)
        target->SetTrialCorrection(nullptr);
    if (!accepted || !target)
        return false;
    if (AnchorsBeyondLevels(document.Document().Pairs())
        && !Confirm(&dialog, "ReplaceAnchorsBox", "Replace the edited anchors with these levels?",
            "The black, red, green, blue or white pair holds colors that levels cannot express; OK writes "
            "the five anchors from the levels set here.",
            "Replace"))
        return false;

    // A gamma outside the rule's range leaves the document's own.
    KivGammaSet gammas = document.Document().Gammas();
    for (std::size_t c = 0; c < 3; ++c)
        if (const long long kept = KivGammaHundredths(dialog.Gamma[c]); KivGammaHundredthsInRange(kept))
            gammas[c] = kept;
    const KivLevelSettings levels = dialog.Levels();
    document.Model().Apply([&](KivDocument& d) { return d.ApplyLevels(levels, gammas); });
    return true;
}

} // namespace

void TMainForm::Levelandgammaadjust1Click()
{
    ReleaseTools();
    if (tools_.Current() && hystogram_)
        LevelAndGamma(*hystogram_, *tools_.Current());
}

bool TMainForm::OpenCorrection(const QString& fileName)
{
    TMDIChild* document = tools_.Current();
    if (!document)
        return false;
    KivCorrection correction;
    bool fromPicture = false;
    try {
        // The reader keeps the gamma rule: the gammas arrive with two decimals, inside the range. A
        // picture gives the correction that made it, from its metadata.
        const KivRecipe read = KivReadCorrectionSource(QFile::encodeName(fileName).toStdString());
        correction = read.Correction;
        fromPicture = read.FromPicture;
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    document->Model().Apply([&](KivDocument& d) {
        // Save correction never proposes to write over the picture it came from.
        if (!fromPicture)
            d.SetCorrectionFile(QFile::encodeName(fileName).toStdString());
        return d.ApplyCorrection(correction);
    });
    return true;
}

bool TMainForm::SaveCorrection(const QString& fileName)
{
    TMDIChild* document = tools_.Current();
    if (!document)
        return false;
    try {
        KivWriteCorrectionFile(document->Document().Correction(), QFile::encodeName(fileName).toStdString());
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    document->Model().Apply([&fileName](KivDocument& d) {
        d.SetCorrectionFile(QFile::encodeName(fileName).toStdString());
        return KivChangedNothing;
    });
    return true;
}

bool TMainForm::ExportLut(const QString& fileName, bool hald, int cubeSize)
{
    TMDIChild* document = tools_.Current();
    if (!document)
        return false;
    if (IsCorrectionFileOf(document, fileName)) {
        ShowFileError(this,
            KivError("Cannot save \"" + QFile::encodeName(fileName).toStdString()
                + "\": it is the correction file of this picture"));
        return false;
    }
    KivCorrection correction = document->Document().Correction();
    // A result's own pairs are the anchors alone: its LUT would change nothing. The correction that made
    // it is what the user wants to take elsewhere.
    if (const KivCorrection* made = document->Document().MadeBy(); made && document->Document().IsIdentity()) {
        if (!Confirm(this, "IdentityLutBox",
                "This result's own pairs change no color: its LUT would leave every color as it is. Export the "
                "correction that made it instead?",
                {}, "Export that correction"))
            return false;
        correction = *made;
    }
    KivLut lut;
    bool failed = false;
    QString cause;
    try {
        // The gammas as Render reads them; a fit of its own, Last render's stays.
        lut = KivComputeLut(correction, hald ? KivHaldSize : cubeSize);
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
    if (!tools_.Current())
        return;
    QFileDialog dialog(this, "Open correction");
    dialog.setObjectName("CorrectionOpenDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // A result saved by Kiv Color carries the correction that made it.
    QString pictures;
    for (KivPictureFormat format : KivPictureFormatsByName())
        if (format->Metadata)
            for (const std::string& extension : format->ExtensionList())
                pictures += QString(" *.%1 *.%2").arg(QString::fromStdString(extension), QString::fromStdString(extension).toUpper());
    dialog.setNameFilters({ "Kiv Color correction or result picture (*.kiv" + pictures + ")",
        "Kiv Color correction (*.kiv)", "Picture with its correction (" + pictures.mid(1) + ")", "Any file (*)" });
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        OpenCorrection(dialog.selectedFiles().constFirst());
}

void TMainForm::Savecorrection1Click()
{
    ReleaseTools();
    if (!tools_.Current())
        return;
    // The file last opened or saved for this picture, else one beside the picture under its name.
    const TMDIChild* document = tools_.Current();
    const std::string& kept = document->Document().CorrectionFile();
    const QString proposal = !kept.empty() ? QFile::decodeName(kept.c_str())
                                           : KivCorrectionNameFor(proposeSaveName_ ? proposeSaveName_(tools_.Current())
                                                                                    : document->DocName());
    const QString fileName = KivAskCorrectionFile(this, proposal);
    if (!fileName.isEmpty())
        SaveCorrection(fileName);
}

void TMainForm::ExportLUT1Click()
{
    ReleaseTools();
    if (!tools_.Current())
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
        { nullptr, true, 0 }, // in the format of the Hald export
    };
    const KivPictureFormat hald = KivHaldPictureFormat();
    const QString haldSuffix = QString::fromStdString(hald->Suffix()).mid(1);
    const QString haldFilter = QString("Hald CLUT picture, level 8, 16-bit %1 (*.%2)").arg(QString::fromLatin1(hald->Name), haldSuffix);
    QStringList filters;
    for (const Choice& choice : choices)
        filters << (choice.filter ? QString(choice.filter) : haldFilter);
    QFileDialog dialog(this, "Export LUT");
    dialog.setObjectName("ExportLutDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix("cube");
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog, haldFilter, haldSuffix](
            const QString& filter) { dialog.setDefaultSuffix(filter == haldFilter ? haldSuffix : "cube"); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const int chosen = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
    const Choice& choice = choices[chosen < 0 ? 0 : chosen];
    ExportLut(dialog.selectedFiles().constFirst(), choice.hald, choice.cubeSize);
}

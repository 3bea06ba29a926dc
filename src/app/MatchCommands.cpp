/*
 * Adds color pairs to a document from a match against a color chart or against another open
 * picture. Each command reads the full picture at pyramid level 0, runs a modal dialog, and on an
 * accepted match appends the dialog's anchors and correction as one named edit through the
 * document model. The menu handlers release the pick tools first and refresh Undo, Redo and
 * Compare afterwards. The picture match is offered the open document windows.
 */
#include "app/MatchCommands.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "match/KivMatchFit.h"
#include "match/qt/ChartDialog.h"
#include "match/qt/PictureMatchDialog.h"
#include "picture/KivPictureBitmap.h"

namespace {

const KivPicture& FullPicture(TMDIChild& document)
{
    KivPictureBitmap& pyramid = *document.Document().Pyramid();
    // Level 0 may not be built yet; EnsureLevel builds it so that its bitmap can be returned.
    pyramid.EnsureLevel(0);
    return *pyramid.Level(0).Bitmap;
}

void AddPairs(TMDIChild& document, const QString& step, const KivMatchAnchors& anchors, const KivCorrection& correction)
{
    // A single Edit through the model makes every appended pair one undo step, named by step.
    document.Model().Apply([&](KivDocument& d) {
        return d.Edit(step.toStdString(),
            [&](KivPoints& pairs, KivGammaSet&) { KivAppendMatch(pairs, anchors, correction); });
    });
}

} // namespace

bool KivMatchChartCommand(QWidget* parent, TMDIChild& document)
{
    // The picture's colors read through its own profile; the pairs land in its encoding.
    KivChartDialog dialog(FullPicture(document), parent, document.Document().Meta().Icc);
    // A cancelled dialog, a missing match or a match that reports a problem adds nothing and
    // returns false.
    if (dialog.exec() != QDialog::Accepted || !dialog.HasMatch() || !dialog.Match().Problem.empty())
        return false;
    AddPairs(document, "match color chart", dialog.Match().Anchors, dialog.Match().Correction);
    return true;
}

bool KivMatchPictureCommand(QWidget* parent, TMDIChild& document, const std::vector<TMDIChild*>& open)
{
    std::vector<KivMatchChoice> others;
    for (TMDIChild* other : open)
        if (other && other != &document && other->View())
            others.push_back({ other->windowTitle(), &FullPicture(*other) });
    KivPictureMatchDialog dialog(FullPicture(document), others, parent);
    if (dialog.exec() != QDialog::Accepted || !dialog.HasMatch())
        return false;
    AddPairs(document, "match to picture", dialog.Match().Anchors, dialog.Match().Correction);
    return true;
}

void TMainForm::Matchcolorchart1Click()
{
    ReleaseTools();
    if (TMDIChild* document = tools_.Current(); document && document->View())
        KivMatchChartCommand(this, *document);
    UpdateDocumentItems();
}

void TMainForm::Matchtopicture1Click()
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    if (!document || !document->View())
        return;
    std::vector<TMDIChild*> open;
    // Every sub-window that is a document is passed in; KivMatchPictureCommand leaves out the
    // current one.
    for (QMdiSubWindow* window : MdiArea->subWindowList())
        if (auto* child = qobject_cast<TMDIChild*>(window))
            open.push_back(child);
    KivMatchPictureCommand(this, *document, open);
    UpdateDocumentItems();
}

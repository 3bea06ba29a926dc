// Render, Last render and Preview: the current document's pairs and gammas fitted, or the last render's fit.
#include <algorithm>

#include <QMdiArea>
#include <QMessageBox>
#include <QCoreApplication>
#include <QToolButton>

#include "app/MainForm.h"
#include "document/KivCorrectionFile.h"
#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "engine/KivRenderMaster.h"
#include "engine/KivRenderPipeline.h"
#include "calc/qt/Thread.h"
#include "base/KivProgress.h"
#include "engine/qt/GammaField.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"

int KivPreviewLevel(KivPictureBitmap& pyramid, int clientWidth, int clientHeight)
{
    const int width = std::max(clientWidth - 100, 320);
    const int height = std::max(clientHeight - 100, 320);
    // Levels never go below 8 x 8, so one always fits; the bound only guards a pyramid
    // that stops shrinking.
    const int lastLevel = 64;
    // Sizes are known beforehand: only the level chosen is built.
    for (int level = 0;; ++level) {
        int levelWidth = 0, levelHeight = 0;
        pyramid.LevelSize(level, levelWidth, levelHeight);
        if ((levelWidth <= width && levelHeight <= height) || level == lastLevel) {
            pyramid.EnsureLevel(level);
            return level;
        }
    }
}

// The cause, when the pairs are to blame, goes on a second line.
void TMainForm::ShowRenderError(const QString& cause)
{
    QString text = "Error during rendering. Try to change some colors";
    if (!cause.isEmpty())
        text += "\n" + cause;
    QMessageBox::critical(this, QCoreApplication::applicationName(), text, QMessageBox::Ok);
}

// Runs the work of a render command; any failure shows the rendering error, once the
// failed work is unwound (the box runs its own event loop).
void TMainForm::RunRenderCommand(const std::function<void()>& work)
{
    bool failed = false;
    QString cause;
    try {
        work();
    } catch (const KivRenderFitError& error) {
        failed = true;
        cause = QString::fromStdString(error.Cause());
    } catch (...) {
        failed = true;
    }
    if (failed)
        ShowRenderError(cause);
}

std::shared_ptr<const KivFitted> TMainForm::LastRenderFit() const
{
    return calcThread_->LevelJobsStarted() == lastFitLevelJobs_ ? lastFit_ : nullptr;
}

void TMainForm::SetLastRenderFit(std::shared_ptr<const KivFitted> fitted)
{
    lastFit_ = std::move(fitted);
    lastFitLevelJobs_ = calcThread_->LevelJobsStarted();
}

// Calls render with the fit and returns what it gives; nothing (a default result) for Last
// render before any render. A level preview job started meanwhile takes the fit from Last
// render as one started after it.
template <class Render> auto TMainForm::RenderWithFit(TMDIChild* pairsOf, Render&& render)
{
    const long long levelJobs = calcThread_->LevelJobsStarted();
    std::shared_ptr<const KivFitted> fitted = LastRenderFit();
    lastFit_.reset();
    if (pairsOf) {
        KivProgress progress(KivRenderProgressMaximum, "Rendering"); // a fit of many pairs takes seconds
        fitted = KivFit(pairsOf->Document().Correction());
    }
    if (!fitted)
        return decltype(render(*fitted)) {};
    auto result = render(*fitted);
    lastFit_ = std::move(fitted);
    lastFitLevelJobs_ = levelJobs;
    return result;
}

std::unique_ptr<KivPicture> TMainForm::RenderView(KivMatrix& view, TMDIChild* pairsOf, int bits)
{
    return RenderWithFit(pairsOf, [&](const KivFitted& fitted) { return KivRenderPicture(fitted, view, bits); });
}

// A full-size render into a new document; without the pairs, with the last render's fit.
void TMainForm::RenderToDocument(bool withPairs)
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    if (!document)
        return;
    RunRenderCommand([&] { RenderDocument(document, withPairs ? document : nullptr); });
}

void TMainForm::RenderDocument(TMDIChild* document, TMDIChild* pairsOf)
{
    KivPictureBitmap& pyramid = *document->Document().Pyramid();
    pyramid.EnsureLevel(0);
    KivRenderedPicture result = RenderWithFit(pairsOf, [&](const KivFitted& fitted) {
        return KivRenderPictureAndMaster(fitted, *pyramid.Level(0).Bitmap, document->Document().Master().get(), 8);
    });
    if (result.Picture) {
        TMDIChild* made = NewDocument(
            document->DocName(), std::move(result.Picture), document->Document().Generation() + 1, std::move(result.Master));
        RememberOriginal(made, document);
        Rendered(made, document, pairsOf != nullptr, 8);
    }
}

// Tells rendered() what made a render: the pairs and gammas of the source as the render fitted them.
void TMainForm::Rendered(TMDIChild* result, TMDIChild* source, bool withPairs, int bits)
{
    // A result knows the correction that made it (Last render: the last one fitted).
    if (withPairs)
        LastMade = std::make_shared<const KivCorrection>(source->Document().Correction());
    if (result && LastMade)
        result->Model().Apply([this](KivDocument& d) {
            d.SetMadeBy(*LastMade);
            return KivChangedNothing;
        });
    if (!withPairs) {
        emit rendered(result, source, nullptr, bits);
        return;
    }
    const KivCorrection made = source->Document().Correction();
    emit rendered(result, source, &made, bits);
}

void TMainForm::Render2Click()
{
    PressedWhile(ToolButtonRender, [this] { RenderToDocument(true); });
}

void TMainForm::Lastrender1Click()
{
    PressedWhile(ToolButtonRenderLast, [this] { RenderToDocument(false); });
}

void TMainForm::Preview1Click()
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    if (!document)
        return;
    RunRenderCommand([&] {
        KivPictureBitmap& pyramid = *document->Document().Pyramid();
        // The area that holds the documents, without menu, tool and status bars.
        const QSize client = MdiArea->viewport()->size();
        const int level = KivPreviewLevel(pyramid, client.width(), client.height());
        if (auto result = RenderView(pyramid.Level(level).Pixels, document, 6)) {
            // Shown only: in the display's colors, like the document.
            if (document->View()->Display)
                document->View()->Display->Convert(*result);
            NewPreview("Result " + QString::number(MdiArea->subWindowList().size() + 1), *result);
            Rendered(nullptr, document, true, 6);
        }
    });
}

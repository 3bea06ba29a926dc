// Render, Last render and Preview: the engine fitted to the current document's pairs and gammas.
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

// Renders a view of the current document under the engine lock.
std::unique_ptr<KivPicture> TMainForm::RenderView(KivMatrix& view, TMDIChild* pairsOf, int bits)
{
    long double gammas[3] = { 1, 1, 1 };
    if (pairsOf) {
        gammas[0] = pairsOf->Document().Gamma(0);
        gammas[1] = pairsOf->Document().Gamma(1);
        gammas[2] = pairsOf->Document().Gamma(2);
    }
    std::lock_guard lock(RenderEngineLock);
    return KivRenderPicture(
        RenderEngine, view, pairsOf ? &pairsOf->Document().Pairs() : nullptr, gammas[0], gammas[1], gammas[2], bits);
}

// A full-size render into a new document; without the pairs the engine keeps its last fit.
void TMainForm::RenderToDocument(bool withPairs)
{
    ReleaseTools();
    TMDIChild* document = Tools.Current();
    if (!document)
        return;
    RunRenderCommand([&] { RenderDocument(document, withPairs ? document : nullptr); });
}

void TMainForm::RenderDocument(TMDIChild* document, TMDIChild* pairsOf)
{
    KivPictureBitmap& pyramid = *document->Document().Pyramid();
    pyramid.EnsureLevel(0);
    long double gammas[3] = { 1, 1, 1 };
    if (pairsOf) {
        gammas[0] = pairsOf->Document().Gamma(0);
        gammas[1] = pairsOf->Document().Gamma(1);
        gammas[2] = pairsOf->Document().Gamma(2);
    }
    KivRenderedPicture result;
    {
        std::lock_guard lock(RenderEngineLock);
        result = KivRenderPictureAndMaster(RenderEngine, *pyramid.Level(0).Bitmap, document->Document().Master().get(),
            pairsOf ? &pairsOf->Document().Pairs() : nullptr, gammas[0], gammas[1], gammas[2], 8);
    }
    if (result.Picture) {
        TMDIChild* made = NewDocument(
            document->DocName(), std::move(result.Picture), document->Document().Generation() + 1, std::move(result.Master));
        RememberOriginal(made, document);
        Rendered(made, document, pairsOf != nullptr, 8);
    }
}

// Tells OnRendered what made a render: the pairs and gammas of the source as the render fitted them.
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
    if (!OnRendered)
        return;
    if (!withPairs) {
        OnRendered(result, source, nullptr, bits);
        return;
    }
    const KivCorrection made = KivCorrection::FromPoints(source->Document().Pairs(), source->Document().Gamma(0),
        source->Document().Gamma(1), source->Document().Gamma(2));
    OnRendered(result, source, &made, bits);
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
    TMDIChild* document = Tools.Current();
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

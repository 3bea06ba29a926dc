// Documents opened, activated, selecting a pair, closed: what each means for the tool state.
#include <algorithm>

#include <QCloseEvent>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/DisplayProfile.h"
#include "app/MainForm.h"
#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "document/qt/Preview.h"

TMDIChild* TMainForm::NewDocument(
    const QString& name, std::unique_ptr<KivPicture> picture, int generation, std::unique_ptr<KivPictureMaster> master)
{
    tools_.SetPendingAdd(KivToolState::Add::None);
    auto* model = new DocumentModel;
    model->Apply([&](KivDocument& document) { return document.SetName(QFile::encodeName(name).toStdString(), generation); });
    auto* child = new TMDIChild(model, std::move(picture));
    if (master && !master->Empty())
        child->SetMaster(std::move(master));
    ConnectDocument(child);
    SetCurrentDocument(child);
    child->setWindowTitle(generation == 0 ? name : name + " - " + QString::number(generation));
    if (!child->mdiArea())
        MdiArea->addSubWindow(child);
    emit documentCreated(child);
    child->show();
    KeepInArea(child);
    return child;
}

void TMainForm::ConnectDocument(TMDIChild* document)
{
    document->SetPickArmed(tools_.PickMode() != KivToolState::Pick::None);
    document->SetLiveCorrection(LiveCorrection1->isChecked());
    connect(document, &TMDIChild::CompareChanged, this, &TMainForm::UpdateDocumentItems);
    connect(document, &TMDIChild::ListPressed, this, [this, document] { DocumentListPressed(document); });
    connect(document, &TMDIChild::SelectionChanged, this, [this, document] { DocumentSelectionChanged(document); });
    connect(document, &TMDIChild::Closing, this, [this, document] { DocumentClosing(document); });
    connect(document, &TMDIChild::EditRequested, this, &TMainForm::Editcolor1Click);
    connect(document, &TMDIChild::ColorPicked, this, &TMainForm::ColorPicked);
    connect(document, &TMDIChild::HistoryChanged, this, &TMainForm::UpdateDocumentItems);
    // A pointer left behind by a window that went without saying so must not dangle.
    connect(document, &QObject::destroyed, this, [this, document] {
        if (SelectionHolder == document)
            SelectionHolder = nullptr;
        tools_.Forget(document);
    });
}

TMDIPreview* TMainForm::NewPreview(const QString& caption, const KivPicture& picture)
{
    auto* preview = new TMDIPreview(this, picture);
    preview->setWindowTitle(caption);
    if (!preview->mdiArea())
        MdiArea->addSubWindow(preview);
    preview->show();
    KeepInArea(preview);
    return preview;
}

void TMainForm::KeepInArea(QMdiSubWindow* window)
{
    if (window->isMaximized() || window->isMinimized())
        return;
    const QSize area = MdiArea->viewport()->size();
    // A resizable window shrinks to the area; one that stays larger (a fixed preview) shows its top-left.
    const QSize size = window->size().boundedTo(area).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const QPoint at(std::clamp(window->x(), 0, std::max(0, area.width() - window->width())),
        std::clamp(window->y(), 0, std::max(0, area.height() - window->height())));
    if (at != window->pos())
        window->move(at);
}

void TMainForm::CloseDocuments()
{
    for (QMdiSubWindow* window : MdiArea->subWindowList())
        window->close();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    CloseDocuments();
    event->accept();
}

// Another document becomes current: the one left drops its selected pair first, which comes back
// here as a change of its selection.
void TMainForm::SwitchCurrent(TMDIChild* document)
{
    if (document != tools_.Current() && SelectionHolder) {
        TMDIChild* holder = SelectionHolder;
        SelectionHolder = nullptr;
        holder->LeaveDocument();
    }
    tools_.SetCurrent(document);
}

void TMainForm::SetCurrentDocument(TMDIChild* document)
{
    SwitchCurrent(document);
    tools_.SetActive(document);
}

void TMainForm::SubWindowActivated(QMdiSubWindow* window)
{
    auto* document = qobject_cast<TMDIChild*>(window);
    if (!document || !document->IsOpen())
        return;
    tools_.SetActive(document);
    // While a pick is armed, the current document keeps its selected pair, so that colors can be picked
    // from here into it; otherwise the window the user activated is the one the commands act on.
    const TMDIChild* current = tools_.Current();
    if (current && current->Document().SelectedPair() && tools_.PickMode() != KivToolState::Pick::None)
        return;
    SetCurrentDocument(document);
}

void TMainForm::DocumentListPressed(TMDIChild* document)
{
    if (tools_.Current() != document)
        SetCurrentDocument(document);
}

void TMainForm::DocumentSelectionChanged(TMDIChild* document)
{
    const KivPoint* pair = document->Document().SelectedPair();
    SwitchCurrent(document);
    if (pair) {
        tools_.SetActive(document);
        SelectionHolder = document;
        tools_.SetSelection(true, true, !pair->Fixed);
    } else {
        SelectionHolder = nullptr;
        // The document whose pair went is no longer the one activated last.
        if (tools_.Active() == document)
            tools_.SetActive(nullptr);
        tools_.SetSelection(false, false, false);
    }
}

void TMainForm::DocumentClosing(TMDIChild* document)
{
    SwitchCurrent(nullptr);
    if (tools_.Active() == document)
        tools_.SetActive(nullptr);
}

void TMainForm::RememberOriginal(TMDIChild* result, TMDIChild* source)
{
    if (result && result->IsOpen() && source && source->IsOpen()) {
        result->SetOriginal(source->Document().Pyramid());
        result->SetPictureMeta(source->Document().Meta(), KivDisplayProfile());
    }
    UpdateDocumentItems();
}

QList<TMDIChild*> TMainForm::Documents() const
{
    QList<TMDIChild*> documents;
    for (QMdiSubWindow* window : MdiArea->subWindowList())
        if (auto* document = qobject_cast<TMDIChild*>(window))
            documents << document;
    return documents;
}

#include "app/MainForm.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/DisplayProfile.h"
#include "colorspace/qt/Color.h"
#include "document/KivCorrectionFile.h"
#include "document/KivLutExport.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "document/qt/About.h"
#include "document/qt/ChildWin.h"
#include "document/qt/ImageShow.h"
#include "document/qt/Preview.h"
#include "document/qt/Save.h"
#include "base/KivError.h"
#include "engine/KivRenderPipeline.h"
#include "engine/qt/Thread.h"
#include "levels/qt/Hyst.h"
#include "resources/KivResources.h"

TMainForm* MainForm = nullptr;

QString KivHelpFilePath(const QString& programFile)
{
    const qsizetype slash = programFile.lastIndexOf('/');
    // The folder keeps its slash when it is the root.
    QString folder = slash < 0 ? QString() : programFile.left(slash == 0 ? 1 : slash);
    if (!folder.isEmpty() && !folder.endsWith('/'))
        folder += '/';
    return folder + "KivColor.hlp";
}

QString KivFindHelpFile(const QString& programFile)
{
    const QString beside = KivHelpFilePath(programFile);
    if (QFileInfo(beside).isFile())
        return beside;
    const QString folder = QFileInfo(programFile).absolutePath();
    const QString shared = QDir::cleanPath(folder + "/../share/kivcolor/KivColor.hlp");
    return QFileInfo(shared).isFile() ? shared : beside;
}

int KivPreviewLevel(KivPictureBitmap& pyramid, int clientWidth, int clientHeight)
{
    const int width = std::max(clientWidth - 100, 320);
    const int height = std::max(clientHeight - 100, 320);
    // Levels never go below 8 x 8, so one always fits; the bound only guards a pyramid
    // that stops shrinking.
    const int lastLevel = 64;
    for (int level = 0;; ++level) {
        pyramid.EnsureLevel(level);
        const KivPicture& bitmap = *pyramid.Level(level).Bitmap;
        if ((bitmap.Width() <= width && bitmap.Height() <= height) || level == lastLevel)
            return level;
    }
}

namespace {

long double GammaOf(const QString& text)
{
    long double value = 1;
    return TMDIChild::ParseGamma(text, value) ? value : 1.0L;
}

QString ProgramName() { return QCoreApplication::applicationName(); }

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent)
{
    MainForm = this;
    setObjectName("MainForm");
    setWindowTitle("Kiv Color");

    MdiArea = new QMdiArea(this);
    MdiArea->setObjectName("MdiArea");
    MdiArea->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(MdiArea);
    connect(MdiArea, &QMdiArea::subWindowActivated, this, &TMainForm::SubWindowActivated);

    CreateMenus();
    CreateDocumentItems();
    CreateToolBar();
    StatusBar = statusBar();
    StatusBar->setObjectName("StatusBar");

    OpenDialog1 = new QFileDialog(this, "Open picture");
    OpenDialog1->setObjectName("OpenDialog1");
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setNameFilters({ "Any picture (*.JPG *.JPEG *.BMP *.jpg *.jpeg *.bmp)",
        "JPEG file (*.JPG *.JPEG *.jpg *.jpeg)", "BMP file (*.BMP *.bmp)" });

    resize(648, 526);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TMainForm::~TMainForm()
{
    disconnect(MdiArea, nullptr, this, nullptr);
    FormDestroy();
    // Windows whose close is still pending go now, while the commands they report to exist. A closed
    // window has left subWindowList() but is still a child of the area.
    QList<QPointer<QMdiSubWindow>> windows;
    for (QMdiSubWindow* window : MdiArea->findChildren<QMdiSubWindow*>())
        windows << window;
    for (const QPointer<QMdiSubWindow>& window : windows)
        delete window.data();
    Commands.Clear();
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate()
{
    // Uncaught exceptions end in KivApplication::AppException, installed with the application object.
    CurrentDocument = nullptr;
    LeaveCallback = nullptr;
    PendingAdd = nullptr;

    CalcThread = new TThrCalc(RenderEngine, RenderEngineLock, ColorSpace);
    CalcThread->start(QThread::LowPriority);
    EditColor = new TEditColor(ColorSpace, *CalcThread, this);
    Hystogram = new THystogram(*CalcThread, this);

    CmdSave = new TVCLNotify(Commands, ToolButtonSave, Saveas1);
    CmdReset = new TVCLNotify(Commands, ToolButtonReset, Initcolortable1);
    CmdHistog = new TVCLNotify(Commands, ToolButtonHistog, Levelandgammaadjust1);
    CmdAddFix = new TVCLNotify(Commands, ToolButtonAddFix, Addflatcolor1);
    CmdAddColor = new TVCLNotify(Commands, ToolButtonAddColor, Addcolor1);
    CmdEdit = new TVCLNotify(Commands, ToolButtonEdit, Editcolor1);
    CmdDel = new TVCLNotify(Commands, ToolButtonDel, Deletecolor1);
    CmdSour = new TVCLNotify(Commands, ToolButtonSour, Selectsourcecolor1);
    CmdDest = new TVCLNotify(Commands, ToolButtonDest, Pickdestinationcolor1);
    CmdRender = new TVCLNotify(Commands, ToolButtonRender, Render2);
    CmdRenderLast = new TVCLNotify(Commands, ToolButtonRenderLast, Lastrender1);
    CmdPreview = new TVCLNotify(Commands, ToolButtonPreview, Preview1);

    HelpFile = KivFindHelpFile(QCoreApplication::applicationFilePath());
}

void TMainForm::FormDestroy()
{
    if (CalcThread) {
        CalcThread->Stop();
        delete CalcThread;
        CalcThread = nullptr;
    }
}

void TMainForm::CreateMenus()
{
    auto item
        = [this](QMenu* menu, const char* name, const QString& caption, const QKeySequence& shortcut, bool enabled) {
              QAction* action = menu->addAction(caption);
              action->setObjectName(name);
              action->setShortcut(shortcut);
              action->setEnabled(enabled);
              return action;
          };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* action = menu->addSeparator();
        action->setObjectName(name);
        return action;
    };

    File1 = menuBar()->addMenu("File");
    File1->setObjectName("File1");
    Open1 = item(File1, "Open1", "Open", QKeySequence(Qt::CTRL | Qt::Key_O), true);
    Saveas1 = item(File1, "Saveas1", "Save as", {}, false);
    N5 = separator(File1, "N5");
    Opencorrection1 = item(File1, "Opencorrection1", "Open correction...", {}, false);
    Savecorrection1 = item(File1, "Savecorrection1", "Save correction...", {}, false);
    ExportLUT1 = item(File1, "ExportLUT1", "Export LUT...", {}, false);
    N1 = separator(File1, "N1");
    Exit1 = item(File1, "Exit1", "Exit", {}, true);

    Edit1 = menuBar()->addMenu("Edit");
    Edit1->setObjectName("Edit1");
    Initcolortable1 = item(Edit1, "Initcolortable1", "Init color table", {}, false);
    Levelandgammaadjust1 = item(Edit1, "Levelandgammaadjust1", "Level and gamma correction", {}, false);
    N2 = separator(Edit1, "N2");
    Addflatcolor1 = item(Edit1, "Addflatcolor1", "Add flat color", {}, false);
    Addcolor1 = item(Edit1, "Addcolor1", "Add color", QKeySequence(Qt::CTRL | Qt::Key_A), false);
    Editcolor1 = item(Edit1, "Editcolor1", "Edit color", QKeySequence(Qt::CTRL | Qt::Key_E), false);
    Deletecolor1 = item(Edit1, "Deletecolor1", "Delete color", {}, false);
    N3 = separator(Edit1, "N3");
    Selectsourcecolor1
        = item(Edit1, "Selectsourcecolor1", "Pick source color", QKeySequence(Qt::CTRL | Qt::Key_S), false);
    Pickdestinationcolor1
        = item(Edit1, "Pickdestinationcolor1", "Pick destination color", QKeySequence(Qt::CTRL | Qt::Key_D), false);

    Render1 = menuBar()->addMenu("Render");
    Render1->setObjectName("Render1");
    Render2 = item(Render1, "Render2", "Render", QKeySequence(Qt::Key_F5), false);
    Lastrender1 = item(Render1, "Lastrender1", "Last render", {}, false);
    Preview1 = item(Render1, "Preview1", "Preview", QKeySequence(Qt::Key_F9), false);

    Help1 = menuBar()->addMenu("Help");
    Help1->setObjectName("Help1");
    Conten1 = item(Help1, "Conten1", "Help", QKeySequence(Qt::Key_F1), true);
    N4 = separator(Help1, "N4");
    About1 = item(Help1, "About1", "About", {}, true);

    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(Saveas1, &QAction::triggered, this, [this] { Saveas1Click(); });
    connect(Opencorrection1, &QAction::triggered, this, [this] { Opencorrection1Click(); });
    connect(Savecorrection1, &QAction::triggered, this, [this] { Savecorrection1Click(); });
    connect(ExportLUT1, &QAction::triggered, this, [this] { ExportLUT1Click(); });
    // Document commands of the menu alone: they follow Save as, which the tag-1 group switches.
    connect(Saveas1, &QAction::changed, this, [this] {
        for (QAction* action : { Opencorrection1, Savecorrection1, ExportLUT1 })
            action->setEnabled(Saveas1->isEnabled());
    });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(Initcolortable1, &QAction::triggered, this, [this] { ToolButtonResetClick(); });
    connect(Levelandgammaadjust1, &QAction::triggered, this, [this] { ToolButtonHistogClick(); });
    connect(Addflatcolor1, &QAction::triggered, this, [this] { ToolButtonAddFixClick(); });
    connect(Addcolor1, &QAction::triggered, this, [this] { ToolButtonAddColorClick(); });
    connect(Editcolor1, &QAction::triggered, this, [this] { ToolButtonEditClick(); });
    connect(Deletecolor1, &QAction::triggered, this, [this] { ToolButtonDelClick(); });
    // From the menu or the keyboard the pick modes switch as a click on their buttons does.
    connect(Selectsourcecolor1, &QAction::triggered, this, [this] { ToolButtonSour->click(); });
    connect(Pickdestinationcolor1, &QAction::triggered, this, [this] { ToolButtonDest->click(); });
    connect(Render2, &QAction::triggered, this, [this] { ToolButtonRenderClick(); });
    connect(Lastrender1, &QAction::triggered, this, [this] { ToolButtonRenderLastClick(); });
    connect(Preview1, &QAction::triggered, this, [this] { ToolButtonPreviewClick(); });
    connect(Conten1, &QAction::triggered, this, [this] { Conten1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

void TMainForm::CreateToolBar()
{
    ToolBar1 = addToolBar("ToolBar1");
    ToolBar1->setObjectName("ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(17, 17));
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);

    auto button = [this](const char* name, const QString& hint, int image, bool check, int tag, bool enabled,
                      void (TMainForm::*handler)()) {
        auto* result = new QToolButton(ToolBar1);
        result->setObjectName(name);
        result->setFixedSize(24, 24);
        result->setIconSize(QSize(17, 17));
        result->setIcon(QIcon(QPixmap::fromImage(KivLoadToolBarImage(image))));
        result->setAutoRaise(true);
        result->setCheckable(check);
        result->setToolTip(hint);
        result->setStatusTip(hint);
        result->setEnabled(enabled);
        result->setFocusPolicy(Qt::NoFocus);
        KivSetTag(result, tag);
        ToolBar1->addWidget(result);
        connect(result, &QToolButton::clicked, this, handler);
        return result;
    };
    auto separator = [this](const char* name) {
        auto* line = new QFrame(ToolBar1);
        line->setObjectName(name);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setFixedSize(8, 24);
        ToolBar1->addWidget(line);
    };

    ToolButtonOpen = button("ToolButtonOpen", "Open file", 0, true, 0, true, &TMainForm::Open1Click);
    ToolButtonSave = button("ToolButtonSave", "Save file", 1, true, 1, false, &TMainForm::ToolButtonSaveClick);
    separator("ToolButton3");
    ToolButtonReset
        = button("ToolButtonReset", "Init color table", 11, false, 1, false, &TMainForm::ToolButtonResetClick);
    ToolButtonHistog = button(
        "ToolButtonHistog", "Level and gamma correction", 12, false, 1, false, &TMainForm::ToolButtonHistogClick);
    separator("ToolButton9");
    ToolButtonAddFix
        = button("ToolButtonAddFix", "Add flat color", 2, false, 1, false, &TMainForm::ToolButtonAddFixClick);
    ToolButtonAddColor
        = button("ToolButtonAddColor", "Add color", 3, false, 1, false, &TMainForm::ToolButtonAddColorClick);
    ToolButtonEdit = button("ToolButtonEdit", "Edit color", 4, true, 3, false, &TMainForm::ToolButtonEditClick);
    ToolButtonDel = button("ToolButtonDel", "Delete color", 5, false, 3, false, &TMainForm::ToolButtonDelClick);
    separator("ToolButton7");
    ToolButtonSour = button("ToolButtonSour", "Pick source color", 6, true, 2, false, &TMainForm::ToolButtonSourClick);
    ToolButtonDest
        = button("ToolButtonDest", "Pick destination color", 7, true, 2, false, &TMainForm::ToolButtonDestClick);
    separator("ToolButton10");
    ToolButtonRender = button("ToolButtonRender", "Render", 8, true, 1, false, &TMainForm::ToolButtonRenderClick);
    ToolButtonRenderLast = button(
        "ToolButtonRenderLast", "Repeat last render", 9, true, 1, false, &TMainForm::ToolButtonRenderLastClick);
    ToolButtonPreview = button("ToolButtonPreview", "Preview", 10, false, 1, false, &TMainForm::ToolButtonPreviewClick);

    // The menu items of these two follow their buttons, which the document window switches directly.
    ToolButtonEdit->installEventFilter(this);
    ToolButtonDel->installEventFilter(this);
}

bool TMainForm::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (object == ToolButtonEdit)
            Editcolor1->setEnabled(ToolButtonEdit->isEnabled());
        else if (object == ToolButtonDel)
            Deletecolor1->setEnabled(ToolButtonDel->isEnabled());
    }
    return QMainWindow::eventFilter(object, event);
}

void TMainForm::SetCurrentDocument(TMDIChild* document, int tag, bool enable, std::function<void()> leave)
{
    if (document != CurrentDocument && LeaveCallback) {
        // The callback may come back here and replace LeaveCallback while it runs.
        auto callback = std::move(LeaveCallback);
        LeaveCallback = nullptr;
        callback();
    }
    CurrentDocument = document;
    LeaveCallback = std::move(leave);
    if (enable) {
        ActiveDocument = document;
        for (TVCLNotify* command = Commands.First; command; command = command->Next)
            if (command->GroupTag() == tag) {
                if (command->Button)
                    command->Button->setEnabled(true);
                if (command->MenuItem)
                    command->MenuItem->setEnabled(true);
            }
    } else {
        if (document == ActiveDocument)
            ActiveDocument = nullptr;
        for (TVCLNotify* command = Commands.First; command; command = command->Next)
            if (command->GroupTag() == tag) {
                if (command->Button) {
                    command->Button->setChecked(false);
                    command->Button->setEnabled(false);
                }
                if (command->MenuItem)
                    command->MenuItem->setEnabled(false);
            }
    }
    UpdateDocumentItems();
}

void TMainForm::ReleaseTools(TVCLNotify* command)
{
    PendingAdd = nullptr;
    if (!CurrentDocument)
        return;
    for (TVCLNotify* other = Commands.First; other; other = other->Next)
        if (other != command && other->Button)
            other->Button->setChecked(false);
    for (TVCLNotify* other = Commands.First; other; other = other->Next)
        if (other->Button)
            other->Button->repaint();
}

void TMainForm::SetActiveDocument(TMDIChild* document) { ActiveDocument = document; }

TMDIChild* TMainForm::NewDocument(const QString& name, std::unique_ptr<KivPicture> picture, int generation)
{
    auto* child = new TMDIChild(this, std::move(picture));
    // A pointer left behind by a window that went without saying so must not dangle.
    connect(child, &QObject::destroyed, this, [this, child] {
        if (CurrentDocument == child) {
            CurrentDocument = nullptr;
            LeaveCallback = nullptr;
        }
        if (ActiveDocument == child)
            ActiveDocument = nullptr;
    });
    child->DocName = name;
    child->Generation = generation;
    child->setWindowTitle(generation == 0 ? name : name + " - " + QString::number(generation));
    if (!child->mdiArea())
        MdiArea->addSubWindow(child);
    if (OnDocumentCreated)
        OnDocumentCreated(child);
    child->show();
    KeepInArea(child);
    return child;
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

bool TMainForm::OpenPicture(const QString& fileName)
{
    // No message box, but the user learns why in the status bar.
    const auto refuse = [this, &fileName](const char* reason) {
        StatusBar->showMessage(QString("Cannot open %1: %2").arg(QFileInfo(fileName).fileName(), reason), 5000);
        return false;
    };
    try {
        auto picture = std::make_unique<KivPicture>();
        KivPictureMeta meta;
        const int code = LoadPicture(*picture, QFile::encodeName(fileName).toStdString(), &meta);
        if (code == KivLoadMissing)
            return refuse("file not found");
        if (code == KivLoadNot24Bit)
            return refuse("not a 24-bit picture");
        if (code != KivLoadOk)
            return refuse("damaged file");
        if (picture->Empty())
            return refuse("not a JPEG or BMP file");
        TMDIChild* child = NewDocument(QFileInfo(fileName).fileName(), std::move(picture), 0);
        child->SetPictureMeta(meta, KivDisplayProfile());
        if (OnPictureOpened)
            OnPictureOpened(child, fileName);
        return true;
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    } catch (...) {
        // The picture has gone with its owner.
        return refuse("damaged file");
    }
}

void TMainForm::Open1Click()
{
    ToolButtonOpen->setChecked(true);
    ToolButtonOpen->repaint();
    if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty())
        OpenPicture(OpenDialog1->selectedFiles().constFirst());
    ToolButtonOpen->setChecked(false);
}

void TMainForm::Saveas1Click() { ToolButtonSaveClick(); }

void TMainForm::ToolButtonSaveClick()
{
    ToolButtonSave->setChecked(true);
    ToolButtonSave->repaint();
    if (TMDIChild* document = CurrentDocument) {
        const QString saved
            = SaveDocumentDialog(this, document, OnProposeSaveName ? OnProposeSaveName(document) : QString());
        if (!saved.isEmpty() && OnDocumentSaved)
            OnDocumentSaved(document, saved);
    }
    ToolButtonSave->setChecked(false);
}

void TMainForm::ToolButtonResetClick()
{
    ReleaseTools(CmdReset);
    TMDIChild* document = CurrentDocument;
    if (!document)
        return;
    document->BeginChange("init color table");
    document->Pairs.ResetAnchors();
    if (document->Pairs.OnCountChange)
        document->Pairs.OnCountChange();
    // "1.00" in the user's locale, so that the fields' change handling stores it.
    const QString one = TMDIChild::FormatGamma(1);
    document->EditGammaR->setText(one);
    document->EditGammaG->setText(one);
    document->EditGammaB->setText(one);
}

void TMainForm::ToolButtonHistogClick()
{
    ReleaseTools(CmdHistog);
    if (CurrentDocument && Hystogram)
        KivLevelAndGamma(*Hystogram, *CurrentDocument);
}

void TMainForm::AddPendingPair(TVCLNotify* command, bool twoColors)
{
    ReleaseTools(CmdAddColor);
    if (!CurrentDocument)
        return;
    if (ActiveDocument && ActiveDocument != CurrentDocument)
        SetCurrentDocument(ActiveDocument, 1, true, {});
    TMDIChild* document = ActiveDocument ? ActiveDocument : CurrentDocument;
    document->BeginChange(twoColors ? "add color" : "add flat color");
    KivPoint* pair = document->Pairs.AddPair();
    pair->TwoColors = twoColors;
    document->PaintBox2->update();
    PendingAdd = command;
    CmdAddColor->Button->setChecked(false);
    ToolButtonSour->setChecked(true);
}

void TMainForm::ToolButtonAddFixClick() { AddPendingPair(CmdAddFix, false); }

void TMainForm::ToolButtonAddColorClick() { AddPendingPair(CmdAddColor, true); }

void TMainForm::ToolButtonEditClick()
{
    ToolButtonEdit->setChecked(true);
    ToolButtonEdit->repaint();
    ReleaseTools(CmdEdit);
    QPointer<TMDIChild> document = CurrentDocument;
    const int index = document ? document->Pairs.Current : -1;
    KivPoint* pair = document ? document->Pairs.FindPair(index) : nullptr;
    if (pair && EditColor) {
        EditColor->CheckBox1->setChecked(pair->TwoColors);
        EditColor->InputColors = { pair->SourceR, pair->SourceG, pair->SourceB, pair->DestR, pair->DestG, pair->DestB };
        EditColor->Display = document->ImageShow ? document->ImageShow->Display : nullptr;
        const bool accepted = EditColor->exec() == QDialog::Accepted;
        // The pair is looked up again: its window might have gone while the dialog ran.
        pair = document ? document->Pairs.FindPair(index) : nullptr;
        if (accepted && pair) {
            document->BeginChange("edit color");
            auto channel = [](int value) { return std::clamp(value, 0, 255); };
            pair->SourceR = channel(EditColor->SourceNew[0]);
            pair->SourceG = channel(EditColor->SourceNew[1]);
            pair->SourceB = channel(EditColor->SourceNew[2]);
            pair->DestR = channel(EditColor->DestNew[0]);
            pair->DestG = channel(EditColor->DestNew[1]);
            pair->DestB = channel(EditColor->DestNew[2]);
            pair->TwoColors = EditColor->CheckBox1->isChecked();
            if (pair->TwoColors && pair->SourceR == pair->DestR && pair->SourceG == pair->DestG
                && pair->SourceB == pair->DestB)
                pair->TwoColors = false;
            document->PaintBox2->update();
        }
    }
    ToolButtonEdit->setChecked(false);
}

void TMainForm::ToolButtonDelClick()
{
    ReleaseTools(CmdDel);
    if (CurrentDocument && CurrentDocument->Pairs.Current >= 0) {
        CurrentDocument->BeginChange("delete color");
        CurrentDocument->Pairs.DeletePair(CurrentDocument->Pairs.Current);
    }
    ToolButtonDel->setChecked(false);
}

void TMainForm::ToolButtonSourClick()
{
    PendingAdd = nullptr;
    ReleaseTools(CmdSour);
}

void TMainForm::ToolButtonDestClick()
{
    PendingAdd = nullptr;
    ReleaseTools(CmdDest);
}

// The cause, when the pairs are to blame, goes on a second line.
void TMainForm::ShowRenderError(const QString& cause)
{
    QString text = "Error during rendering. Try to change some colors";
    if (!cause.isEmpty())
        text += "\n" + cause;
    QMessageBox::critical(this, ProgramName(), text, QMessageBox::Ok);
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
        gammas[0] = GammaOf(pairsOf->GammaTextR);
        gammas[1] = GammaOf(pairsOf->GammaTextG);
        gammas[2] = GammaOf(pairsOf->GammaTextB);
    }
    std::lock_guard lock(RenderEngineLock);
    return KivRenderPicture(
        RenderEngine, view, pairsOf ? &pairsOf->Pairs : nullptr, gammas[0], gammas[1], gammas[2], bits);
}

void TMainForm::ToolButtonRenderClick()
{
    ReleaseTools(CmdRender);
    if (TMDIChild* document = CurrentDocument) {
        RunRenderCommand([&] {
            KivPictureBitmap& pyramid = *document->ImageShow->Pyramid;
            pyramid.EnsureLevel(0);
            if (auto result = RenderView(pyramid.Level(0).Pixels, document, 8))
                RememberOriginal(NewDocument(document->DocName, std::move(result), document->Generation + 1), document);
        });
    }
    ToolButtonRender->setChecked(false);
}

void TMainForm::ToolButtonRenderLastClick()
{
    ReleaseTools(CmdRenderLast);
    if (TMDIChild* document = CurrentDocument) {
        RunRenderCommand([&] {
            KivPictureBitmap& pyramid = *document->ImageShow->Pyramid;
            pyramid.EnsureLevel(0);
            if (auto result = RenderView(pyramid.Level(0).Pixels, nullptr, 8))
                RememberOriginal(NewDocument(document->DocName, std::move(result), document->Generation + 1), document);
        });
    }
    ToolButtonRender->setChecked(false);
    ToolButtonRenderLast->setChecked(false);
}

void TMainForm::ToolButtonPreviewClick()
{
    ReleaseTools(CmdPreview);
    if (TMDIChild* document = CurrentDocument) {
        RunRenderCommand([&] {
            KivPictureBitmap& pyramid = *document->ImageShow->Pyramid;
            // The area that holds the documents, without menu, tool and status bars.
            const QSize client = MdiArea->viewport()->size();
            const int level = KivPreviewLevel(pyramid, client.width(), client.height());
            if (auto result = RenderView(pyramid.Level(level).Pixels, document, 6)) {
                // Shown only: in the display's colors, like the document.
                if (document->ImageShow->Display)
                    document->ImageShow->Display->Convert(*result);
                NewPreview("Result " + QString::number(MdiArea->subWindowList().size() + 1), *result);
            }
        });
    }
    ToolButtonRender->setChecked(false);
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::About1Click()
{
    if (AboutBox)
        AboutBox->exec();
}

void TMainForm::Conten1Click()
{
    if (!QFileInfo(HelpFile).isFile()) {
        QMessageBox::warning(this, ProgramName(), QString("The help file %1 could not be found.").arg(HelpFile));
        return;
    }
    if (!HelpWindow) {
        HelpWindow = new QDialog(this);
        HelpWindow->setObjectName("HelpWindow");
        HelpWindow->setWindowTitle("Kiv Color Help");
        HelpWindow->resize(640, 560);
        auto* layout = new QVBoxLayout(HelpWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        HelpBrowser = new QTextBrowser(HelpWindow);
        HelpBrowser->setObjectName("HelpBrowser");
        HelpBrowser->setOpenExternalLinks(false);
        layout->addWidget(HelpBrowser);
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(HelpFile).absoluteFilePath());
    url.setFragment("Contents");
    HelpBrowser->setSource(url, QTextDocument::HtmlResource);
    HelpWindow->show();
    HelpWindow->raise();
    HelpWindow->activateWindow();
}

void TMainForm::SubWindowActivated(QMdiSubWindow* window)
{
    if (auto* document = qobject_cast<TMDIChild*>(window))
        document->FormActivate();
}

namespace {

// A document keeps its gammas as two-decimal texts: as numbers of two decimals they are
// saved as such ("1.1", not the binary value of the parsed text).
long double SavedGamma(const QString& text) { return std::llround(GammaOf(text) * 100) / 100.0L; }

void ShowFileError(QWidget* parent, const std::exception& error)
{
    QMessageBox::critical(parent, ProgramName(), QString::fromLocal8Bit(error.what()), QMessageBox::Ok);
}

} // namespace

bool TMainForm::OpenCorrection(const QString& fileName)
{
    TMDIChild* document = CurrentDocument;
    if (!document)
        return false;
    const std::string name = QFile::encodeName(fileName).toStdString();
    KivCorrection correction;
    QString gammaTexts[3];
    try {
        correction = KivReadCorrectionFile(name);
        // The gamma fields hold two decimals: a gamma that leaves their range there is refused too.
        for (int c = 0; c < 3; ++c) {
            gammaTexts[c] = TMDIChild::FormatGamma(correction.Gammas[c]);
            long double shown = 0;
            if (!TMDIChild::ParseGamma(gammaTexts[c], shown) || !TMDIChild::GammaInRange(shown))
                throw KivError(name + ": gamma "
                    + QString::number(static_cast<double>(correction.Gammas[c])).toStdString() + " shows as "
                    + gammaTexts[c].toStdString() + " in the gamma fields, outside 0.01 to 10");
        }
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    document->BeginChange("open correction file");
    correction.ApplyTo(document->Pairs);
    if (document->Pairs.OnCountChange)
        document->Pairs.OnCountChange();
    document->EditGammaR->setText(gammaTexts[0]);
    document->EditGammaG->setText(gammaTexts[1]);
    document->EditGammaB->setText(gammaTexts[2]);
    document->PaintBox2->update();
    return true;
}

bool TMainForm::SaveCorrection(const QString& fileName)
{
    TMDIChild* document = CurrentDocument;
    if (!document)
        return false;
    try {
        KivWriteCorrectionFile(KivCorrection::FromPoints(document->Pairs, SavedGamma(document->GammaTextR),
                                   SavedGamma(document->GammaTextG), SavedGamma(document->GammaTextB)),
            QFile::encodeName(fileName).toStdString());
    } catch (const std::exception& error) {
        ShowFileError(this, error);
        return false;
    }
    return true;
}

bool TMainForm::ExportLut(const QString& fileName, bool hald, int cubeSize)
{
    TMDIChild* document = CurrentDocument;
    if (!document)
        return false;
    KivLut lut;
    bool failed = false;
    QString cause;
    try {
        // The gammas as Render reads them; the export fits on an engine of its own.
        lut = KivComputeLut(document->Pairs, GammaOf(document->GammaTextR), GammaOf(document->GammaTextG),
            GammaOf(document->GammaTextB), hald ? KivHaldSize : cubeSize);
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
    ReleaseTools(nullptr);
    if (!CurrentDocument)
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
    ReleaseTools(nullptr);
    if (!CurrentDocument)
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
    ReleaseTools(nullptr);
    if (!CurrentDocument)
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

#pragma once
#include <functional>
#include <memory>
#include <mutex>

#include <QMainWindow>
#include <QString>

#include "app/Notify.h"
#include "colorspace/KivColor.h"
#include "engine/KivRender.h"

class QAction;
class QDialog;
class QTextBrowser;
class QFileDialog;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;
class KivPicture;
struct KivCorrection;
class KivPictureBitmap;
class TMDIChild;
class TMDIPreview;
class TThrCalc;
class TEditColor;
class THystogram;

// The help file beside the program: its folder, one "/" unless empty or already
// ending in one, then "KivColor.hlp".
QString KivHelpFilePath(const QString& programFile);

// The help file: beside the program when it is there, else in ../share/kivcolor/ of an installed
// program, else beside the program (named in the message that it is missing).
QString KivFindHelpFile(const QString& programFile);

// First pyramid level, building levels as needed, that fits into the main window's
// client area less 100 on each axis, never asking for less than 320.
int KivPreviewLevel(KivPictureBitmap& pyramid, int clientWidth, int clientHeight);

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    KivRender RenderEngine;
    KivColor ColorSpace; // built right after the render engine, read-only afterwards
    // Held by whoever uses RenderEngine: the render commands here and the level preview job
    // of the calculation thread. The job must not hold it across a blocking call into this thread.
    std::mutex RenderEngineLock;
    TThrCalc* CalcThread = nullptr;
    TEditColor* EditColor = nullptr; // made once, right after the thread whose planes it shows
    THystogram* Hystogram = nullptr; // Level adjust, a child made once after the thread
    TVCLNotifyGroup Commands;
    TVCLNotify *CmdSave = nullptr, *CmdReset = nullptr, *CmdHistog = nullptr, *CmdAddFix = nullptr,
               *CmdAddColor = nullptr, *CmdEdit = nullptr, *CmdDel = nullptr, *CmdSour = nullptr, *CmdDest = nullptr,
               *CmdRender = nullptr, *CmdRenderLast = nullptr, *CmdPreview = nullptr;
    TMDIChild* CurrentDocument = nullptr;
    TMDIChild* ActiveDocument = nullptr;
    std::function<void()> LeaveCallback;
    TVCLNotify* PendingAdd = nullptr;
    QString HelpFile;

    // Hooks for the desktop additions (recent files, window titles, unsaved work); each is called when set.
    std::function<void(TMDIChild*)> OnDocumentCreated;
    std::function<void(TMDIChild*, const QString& fileName)> OnPictureOpened;
    std::function<QString(TMDIChild*)> OnProposeSaveName; // the path the save dialog starts with
    std::function<void(TMDIChild*, const QString& fileName)> OnDocumentSaved;
    // After a render with pairs (made: the pairs and gammas fitted) or Last render (made null: the last fit),
    // into result, or into a preview (result null).
    std::function<void(TMDIChild* result, TMDIChild* source, const KivCorrection* made, int bits)> OnRendered;

    QMdiArea* MdiArea;
    QToolBar* ToolBar1;
    QStatusBar* StatusBar;
    QToolButton *ToolButtonOpen, *ToolButtonSave, *ToolButtonReset, *ToolButtonHistog, *ToolButtonAddFix,
        *ToolButtonAddColor, *ToolButtonEdit, *ToolButtonDel, *ToolButtonSour, *ToolButtonDest, *ToolButtonRender,
        *ToolButtonRenderLast, *ToolButtonPreview;
    QMenu *File1, *Edit1, *Render1, *Help1;
    QAction *Open1, *Saveas1, *N1, *Exit1, *Initcolortable1, *Levelandgammaadjust1, *N2, *Addflatcolor1, *Addcolor1,
        *Editcolor1, *Deletecolor1, *N3, *Selectsourcecolor1, *Pickdestinationcolor1, *Render2, *Lastrender1, *Preview1,
        *Conten1, *N4, *About1;
    // Corrections and LUTs, enabled as Save as is: with a current document.
    QAction *N5, *Opencorrection1, *Savecorrection1, *ExportLUT1;

    void SetCurrentDocument(TMDIChild* document, int tag, bool enable, std::function<void()> leave);
    void ReleaseTools(TVCLNotify* command);
    void SetActiveDocument(TMDIChild* document);
    TMDIChild* NewDocument(const QString& name, std::unique_ptr<KivPicture> picture, int generation);
    TMDIPreview* NewPreview(const QString& caption, const KivPicture& picture);
    void CloseDocuments();
    // Loads the file and opens it as a document; a failure (false) says why in the status bar only.
    bool OpenPicture(const QString& fileName);

    void Open1Click();
    void Saveas1Click();
    void ToolButtonSaveClick();
    void ToolButtonResetClick();
    void ToolButtonHistogClick();
    void ToolButtonAddFixClick();
    void ToolButtonAddColorClick();
    void ToolButtonEditClick();
    void ToolButtonDelClick();
    void ToolButtonSourClick();
    void ToolButtonDestClick();
    void ToolButtonRenderClick();
    void ToolButtonRenderLastClick();
    void ToolButtonPreviewClick();
    void Exit1Click();
    void About1Click();
    void Conten1Click();
    void Opencorrection1Click();
    void Savecorrection1Click();
    void ExportLUT1Click();
    // The work of these three on a chosen file, for the current document; a failure shows
    // a message box and changes nothing (returns false).
    bool OpenCorrection(const QString& fileName);
    bool SaveCorrection(const QString& fileName);
    bool ExportLut(const QString& fileName, bool hald, int cubeSize);

    // Undo, Redo (Edit menu) and Compare (View menu): their items follow the current document.
    QMenu* View1 = nullptr;
    QAction *Undo1 = nullptr, *Redo1 = nullptr, *N6 = nullptr, *Compare1 = nullptr;
    void CreateDocumentItems();
    void UpdateDocumentItems();
    void Undo1Click();
    void Redo1Click();
    void Compare1Click();
    // A render result remembers the picture it came from, for before and after.
    void RememberOriginal(TMDIChild* result, TMDIChild* source);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void CreateMenus();
    void CreateToolBar();
    void AddPendingPair(TVCLNotify* command, bool twoColors);
    void ShowRenderError(const QString& cause = {});
    void RunRenderCommand(const std::function<void()>& work);
    std::unique_ptr<KivPicture> RenderView(KivMatrix& view, TMDIChild* pairsOf, int bits);
    void Rendered(TMDIChild* result, TMDIChild* source, bool withPairs, int bits);
    void SubWindowActivated(QMdiSubWindow* window);
    // A new window opens wholly inside the MDI area (unless maximized).
    void KeepInArea(QMdiSubWindow* window);

public:
    QFileDialog* OpenDialog1 = nullptr;
    QDialog* HelpWindow = nullptr;
    QTextBrowser* HelpBrowser = nullptr;
};

// The one main window of the run (set in its constructor, cleared in its destructor).
extern TMainForm* MainForm;

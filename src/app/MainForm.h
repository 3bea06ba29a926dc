#pragma once
#include <functional>
#include <memory>

#include <QList>
#include <QMainWindow>
#include <QString>

#include "app/HelpWindow.h"
#include "app/ToolState.h"
#include "colorspace/KivColor.h"
#include "picture/KivPictureMaster.h"

class QAction;
class QActionGroup;
class QDialog;
class QTextBrowser;
class QFileDialog;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QStatusBar;
class QToolBar;
class QToolButton;
class KivMatrix;
class KivPicture;
struct KivCorrection;
class KivFitted;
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

// The main window: the documents in an MDI area, the commands in menus and tool bar, one QAction per
// command. Its parts, one file each:
//   Actions.cpp             menus, tool bar, and bringing the actions in line with the tool state
//   DocumentLife.cpp        documents opened, activated, selecting, closed
//   FileCommands.cpp        open, save, help, about, exit
//   PairCommands.cpp        the pair list and its picks, undo and redo
//   RenderCommands.cpp      render, last render, preview
//   CorrectionCommands.cpp  level and gamma, correction files, LUT export
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The parts the desktop additions, the help and the tests look at.
    const KivColor& ColorSpace() const { return colorSpace_; }
    TThrCalc* CalcThread() const { return calcThread_; }
    TEditColor* EditColor() const { return editColor_; } // made once, right after the thread whose planes it shows
    THystogram* Hystogram() const { return hystogram_; } // Level adjust, a child made once after the thread
    const KivToolState& Tools() const { return tools_; }
    KivHelp& Help() { return *help_; }
    QMdiArea* Workspace() const { return MdiArea; }

    TMDIChild* CurrentDocument() const { return tools_.Current(); }
    TMDIChild* ActiveDocument() const { return tools_.Active(); }
    // The open documents, in the order of their windows.
    QList<TMDIChild*> Documents() const;

    // Desktop additions: a submenu of File below Open, a menu before Help, the Open dialog's folder,
    // the path the Save dialog starts with.
    void AddFileSubmenu(QMenu* menu);
    QAction* HelpMenuAction() const;
    void SetOpenFolder(const QString& folder);
    void SetSaveNameProposer(std::function<QString(TMDIChild*)> propose);
    // Ends an armed pick, as choosing its command again does.
    void CancelPick();
    // A document made again from a file (a restored session) is announced as Open and Save announce theirs.
    void AnnouncePictureOpened(TMDIChild* document, const QString& fileName) { emit pictureOpened(document, fileName); }
    void AnnounceDocumentSaved(TMDIChild* document, const QString& fileName) { emit documentSaved(document, fileName); }

    // Documents.
    // A document of the picture and, for 16-bit and alpha pictures, its master.
    TMDIChild* NewDocument(const QString& name, std::unique_ptr<KivPicture> picture, int generation,
        std::unique_ptr<KivPictureMaster> master = nullptr);
    TMDIPreview* NewPreview(const QString& caption, const KivPicture& picture);
    void CloseDocuments();
    // Makes the document current and active, as activating its window does when no pair is held.
    void SetCurrentDocument(TMDIChild* document);
    // A render result remembers the picture it came from, for before and after.
    void RememberOriginal(TMDIChild* result, TMDIChild* source);

    // File commands.
    // Loads the file and opens it as a document; a failure (false) says why in the status bar only.
    bool OpenPicture(const QString& fileName);
    void Open1Click();
    void Saveas1Click();
    void Exit1Click();
    void About1Click();
    void Conten1Click();

    // Pair commands.
    void Initcolortable1Click();
    void Addflatcolor1Click();
    void Addcolor1Click();
    void Editcolor1Click();
    void Deletecolor1Click();
    void Undo1Click();
    void Redo1Click();
    void Compare1Click();
    void LiveCorrectionToggled(bool on);
    // Ends the pick mode and a pending add, unless the mode is the one kept.
    void ReleaseTools(KivToolState::Pick keep = KivToolState::Pick::None);

    // Match commands (MatchCommands.cpp): pairs from a color chart or from another picture.
    void Matchcolorchart1Click();
    void Matchtopicture1Click();

    // Render commands.
    void Render2Click();
    void Lastrender1Click();
    void Preview1Click();

    // Corrections and LUTs. The work of the last three on a chosen file, for the current document;
    // a failure shows a message box and changes nothing (returns false).
    void Levelandgammaadjust1Click();
    void Opencorrection1Click();
    void Savecorrection1Click();
    void ExportLUT1Click();
    bool OpenCorrection(const QString& fileName);
    bool SaveCorrection(const QString& fileName);
    bool ExportLut(const QString& fileName, bool hald, int cubeSize);
    // Many pictures corrected beside the window, with the current document's correction or a file's.
    void Correctpictures1Click();

    // The correction Last render applies: that of the last completed Render or Preview, or
    // set here. Null before one, and once a level preview job has started since.
    std::shared_ptr<const KivFitted> LastRenderFit() const;
    void SetLastRenderFit(std::shared_ptr<const KivFitted> fitted);

signals:
    void documentCreated(TMDIChild* document);
    void pictureOpened(TMDIChild* document, const QString& fileName);
    void documentSaved(TMDIChild* document, const QString& fileName);
    // The Open dialog was accepted in this folder, before its file is opened.
    void openAccepted(const QString& folder);
    // After a render with pairs (made: the pairs and gammas fitted) or Last render (made null: the last fit),
    // into result, or into a preview (result null).
    void rendered(TMDIChild* result, TMDIChild* source, const KivCorrection* made, int bits);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TestMainForm; // drives the tool state into states no command reaches alone

    KivColor colorSpace_; // read-only once built
    TThrCalc* calcThread_ = nullptr;
    TEditColor* editColor_ = nullptr;
    THystogram* hystogram_ = nullptr;
    KivToolState tools_;
    std::unique_ptr<KivHelp> help_;
    std::function<QString(TMDIChild*)> proposeSaveName_;

    QMdiArea* MdiArea;
    QMenu *File1, *Edit1, *View1, *Render1, *Help1;
    // One action per command, in the menus and, with a button each, in the tool bar.
    QAction *Open1, *Saveas1, *Opencorrection1, *Savecorrection1, *ExportLUT1, *Correctpictures1, *Exit1;
    QAction *Matchcolorchart1, *Matchtopicture1;
    QAction *Undo1, *Redo1, *Initcolortable1, *Levelandgammaadjust1, *Addflatcolor1, *Addcolor1, *Editcolor1,
        *Deletecolor1, *Selectsourcecolor1, *Pickdestinationcolor1;
    QAction* Compare1;
    QAction* LiveCorrection1;
    QAction *Render2, *Lastrender1, *Preview1;
    QAction *Conten1, *About1;
    QActionGroup* PickModes; // the two picks: at most one checked
    // The Open dialog. A file dialog watches every folder it has listed (its completer's too,
    // /tmp say) and lists one again at each change in it, also while hidden: after each use it
    // stops watching, and the next Open gets a new dialog where the user left this one.
    QFileDialog* OpenDialog1 = nullptr;
    QToolBar* ToolBar1;
    QToolButton *ToolButtonOpen, *ToolButtonSave, *ToolButtonReset, *ToolButtonHistog, *ToolButtonAddFix,
        *ToolButtonAddColor, *ToolButtonEdit, *ToolButtonDel, *ToolButtonSour, *ToolButtonDest, *ToolButtonRender,
        *ToolButtonRenderLast, *ToolButtonPreview;

    QFileDialog* MakeOpenDialog(const QString& folder = QString());
    bool OpenDialogUsed = false;
    // Actions.cpp
    void CreateMenus();
    void CreateToolBar();
    void ConnectActions();
    void UpdateActions();
    void UpdateDocumentItems();

    // DocumentLife.cpp
    void ConnectDocument(TMDIChild* document);
    void SwitchCurrent(TMDIChild* document);
    void SubWindowActivated(QMdiSubWindow* window);
    void DocumentListPressed(TMDIChild* document);
    void DocumentClosing(TMDIChild* document);
    void DocumentSelectionChanged(TMDIChild* document);
    void KeepInArea(QMdiSubWindow* window); // a new window opens wholly inside the MDI area (unless maximized)

    // PairCommands.cpp
    void AddPendingPair(KivToolState::Add add);
    void PickModeToggled(KivToolState::Pick mode, bool on);
    void ColorPicked(int red, int green, int blue);

    // RenderCommands.cpp
    void ShowRenderError(const QString& cause = {});
    void RunRenderCommand(const std::function<void()>& work);
    std::unique_ptr<KivPicture> RenderView(KivMatrix& view, TMDIChild* pairsOf, int bits);
    // Renders a whole document, at 16 bits when it has a 16-bit master; a new document "name - n"
    // from the result.
    void RenderDocument(TMDIChild* document, TMDIChild* pairsOf);
    void Rendered(TMDIChild* result, TMDIChild* source, bool withPairs, int bits);
    void RenderToDocument(bool withPairs);

    // The button of a command looks pressed while it runs.
    void PressedWhile(QToolButton* button, const std::function<void()>& work);

    TMDIChild* SelectionHolder = nullptr; // the current document while it holds a selected pair
    std::shared_ptr<const KivCorrection> LastMade; // the correction of the last render with pairs

    // RenderCommands.cpp: a render fits and renders with the fit of pairsOf, or without it the
    // last render's; a render that fails leaves Last render nothing.
    template <class Render> auto RenderWithFit(TMDIChild* pairsOf, Render&& render);
    std::shared_ptr<const KivFitted> lastFit_;
    long long lastFitLevelJobs_ = 0; // level preview jobs started when the render began
};

#include "app/MainForm.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>

#include "colorspace/qt/Color.h"
#include "calc/qt/Thread.h"
#include "levels/qt/Hyst.h"

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName("MainForm");
    setWindowTitle("Kiv Color");

    MdiArea = new QMdiArea(this);
    MdiArea->setObjectName("MdiArea");
    MdiArea->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(MdiArea);
    connect(MdiArea, &QMdiArea::subWindowActivated, this, &TMainForm::SubWindowActivated);

    CreateMenus();
    CreateToolBar();
    ConnectActions();
    UpdateActions();
    StatusBar = statusBar();
    StatusBar->setObjectName("StatusBar");

    OpenDialog1 = MakeOpenDialog();

    resize(648, 526);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Uncaught exceptions end in KivApplication::AppException, installed with the application object.
    CalcThread = new TThrCalc(ColorSpace);
    CalcThread->start(QThread::LowPriority);
    EditColor = new TEditColor(ColorSpace, *CalcThread, this);
    Hystogram = new THystogram(*CalcThread, this);

    HelpFile = KivFindHelpFile(QCoreApplication::applicationFilePath());
}

TMainForm::~TMainForm()
{
    disconnect(MdiArea, nullptr, this, nullptr);
    if (CalcThread) {
        CalcThread->Stop();
        delete CalcThread;
        CalcThread = nullptr;
    }
    // Windows whose close is still pending go now, while the tool state they report to exists. A closed
    // window has left subWindowList() but is still a child of the area.
    QList<QPointer<QMdiSubWindow>> windows;
    for (QMdiSubWindow* window : MdiArea->findChildren<QMdiSubWindow*>())
        windows << window;
    for (const QPointer<QMdiSubWindow>& window : windows)
        delete window.data();
    disconnect(&Tools, nullptr, this, nullptr);
}

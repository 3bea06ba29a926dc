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
    statusBar()->setObjectName("StatusBar");

    OpenDialog1 = MakeOpenDialog();

    resize(648, 526);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Uncaught exceptions end in KivApplication::AppException, installed with the application object.
    calcThread_ = new TThrCalc(colorSpace_);
    calcThread_->start(QThread::LowPriority);
    editColor_ = new TEditColor(colorSpace_, *calcThread_, this);
    hystogram_ = new THystogram(*calcThread_, this);

    help_ = std::make_unique<KivHelp>(*this, KivFindHelpFile(QCoreApplication::applicationFilePath()));
}

TMainForm::~TMainForm()
{
    disconnect(MdiArea, nullptr, this, nullptr);
    if (calcThread_) {
        calcThread_->Stop();
        delete calcThread_;
        calcThread_ = nullptr;
    }
    // Windows whose close is still pending go now, while the tool state they report to exists. A closed
    // window has left subWindowList() but is still a child of the area.
    QList<QPointer<QMdiSubWindow>> windows;
    for (QMdiSubWindow* window : MdiArea->findChildren<QMdiSubWindow*>())
        windows << window;
    for (const QPointer<QMdiSubWindow>& window : windows)
        delete window.data();
    disconnect(&tools_, nullptr, this, nullptr);
}

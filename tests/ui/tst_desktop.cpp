/*
 * Drives the program's main window through Qt Test, one private slot per case: opening from
 * arguments, drops and the recent list, file dialogs, zooming by wheel and keys, result titles,
 * the Window menu, the questions asked before unsaved work closes, colour picking, mnemonics and
 * the About box. Before each case, init() builds a fresh TMainForm with a KivDesktop on it. After
 * each case, cleanup() destroys the form and wipes the settings, so no case sees another's
 * windows, recent files or remembered folders. Pictures come from Quarters() and are written to
 * temporary folders when a file is needed. Modal dialogs are answered by callbacks handed to
 * WithModals, or, under WithoutModal, rejected and counted as a failure.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/Application.h"
#include "app/Desktop.h"
#include "document/KivCorrectionFile.h"
#include "app/MainForm.h"
#include "app/RecentFiles.h"
#include "app/WindowMenu.h"
#include "app/WorkGuard.h"
#include "picture/KivPictureFile.h"
#include "../core/RawTestUtil.h"
#include "document/qt/About.h"
#include "document/qt/ChildWin.h"
#include "document/qt/ZoomControl.h"
#include "UiTestUtil.h"

namespace {

QString ConfigHome; // the tests' own settings folder, set in main

// Four flat quarters: red, green, blue and grey.
std::unique_ptr<KivPicture> Quarters(int width = 40, int height = 30)
{
    // Rows are filled through Row(y) at three bytes per pixel, each pixel copied whole from the
    // table below.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            // Indices 0 and 1 are the top half and 2 and 3 the bottom, left before right; with the
            // default 40 by 30, x = 25, y = 10 gives 0 + 1 = 1, and x = 5, y = 20 gives 2 + 0 = 2.
            // Odd sizes give the extra column or row to the right or bottom: with width 41, x = 20
            // is already on the right.
            const int quarter = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
            // Static, so the table exists once for all calls instead of being built for every
            // pixel.
            static const std::uint8_t bgr[4][3]
                = { { 40, 40, 200 }, { 40, 200, 40 }, { 200, 40, 40 }, { 128, 128, 128 } };
            std::memcpy(row + 3 * x, bgr[quarter], 3);
        }
    }
    return picture;
}

// Returns the full path so later checks can compare it with recent-file entries and proposed
// names; QFile::encodeName turns it into the local file-system encoding that the saver's
// std::string needs.
QString WriteBmp(const QTemporaryDir& dir, const QString& name, int width = 40, int height = 30)
{
    const QString path = dir.filePath(name);
    SavePictureBmp(*Quarters(width, height), QFile::encodeName(path).toStdString());
    return path;
}

// Sorted so the comparisons do not depend on the order the windows were opened or activated;
// duplicates stay, so a title shown twice counts twice.
QStringList Captions(const TMainForm& form)
{
    QStringList captions;
    for (QMdiSubWindow* window : form.Workspace()->subWindowList())
        captions << window->windowTitle();
    captions.sort();
    return captions;
}


// The box that asks before unsaved work is closed, answered with the given button.
std::function<void(QWidget*)> Answer(QMessageBox::StandardButton button, QString* text = nullptr)
{
    // The button and text pointer are captured by value, so the callback stays usable after Answer
    // returns; a given text must outlive the dialog. Comparing the exact button set makes the
    // callback fail on any other box, such as a plain warning.
    return [button, text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        QCOMPARE(box->standardButtons(), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        if (text)
            *text = box->text();
        box->button(button)->click();
    };
}

// Runs the action and fails when any modal widget showed up meanwhile.
void WithoutModal(const std::function<void()>& action)
{
    // seen records that a dialog turned up; the dialog is rejected at once, so an unexpected box
    // cannot block the action's own event loop and the check at the end is still reached.
    bool seen = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            seen = true;
            dialog->reject();
        }
    });
    // The timer fires only while the action or the processEvents below runs the event loop, so a
    // box shown with exec() is caught from inside its own loop.
    driver.start(20);
    action();
    // Delivers events still queued after the action, giving a late modal one more chance to be
    // seen.
    QCoreApplication::processEvents();
    QVERIFY(!seen);
}


// The full-size picture column under a viewport position of a document's view, from the scroll
// position and the zoom table row.
long double PictureXAt(const TMDIChild& document, int viewportX)
{
    const KivImageShow& view = *document.View();
    // The formula reads a row as num and den, taking screen pixels for picture pixels times num /
    // den and so dividing back by that ratio; the 0.5 takes the centre of the screen pixel. With a
    // row of 2 and 1, a scroll value of 100 and viewportX 30: (100 + 30 + 0.5) * 1 / 2 = 65.25.
    const long double num = KivImageShow::ZoomTable[view.ZoomIndex][0];
    const long double den = KivImageShow::ZoomTable[view.ZoomIndex][1];
    return (document.findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar()->value() + viewportX + 0.5L) * den / num;
}

// The row counterpart of PictureXAt, from the vertical scroll bar; callers compare the result
// before and after a zoom and allow one pixel of difference.
long double PictureYAt(const TMDIChild& document, int viewportY)
{
    const KivImageShow& view = *document.View();
    const long double num = KivImageShow::ZoomTable[view.ZoomIndex][0];
    const long double den = KivImageShow::ZoomTable[view.ZoomIndex][1];
    return (document.findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar()->value() + viewportY + 0.5L) * den / num;
}

void Wheel(QWidget* widget, QPoint at, int delta, Qt::KeyboardModifiers modifiers)
{
    // angleDelta is (0, delta), where 120 is one standard notch; pixelDelta stays empty, so the
    // receiver has only the angle. sendEvent delivers synchronously, so the effect is visible when
    // Wheel returns.
    QWheelEvent event(QPointF(at), QPointF(widget->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
        modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Qt Test runs init before and cleanup after every slot, and runs each row of a _data slot as a
// separate pass of the matching case.
class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        form = std::make_unique<TMainForm>();
        // Built on a form that already exists; every case reaches the desktop's actions, recent
        // list and guard through this pointer.
        desktop = new KivDesktop(*form);
        // A fixed size, so scroll ranges and tiling work on the same area in every run.
        form->resize(1000, 800);
        form->show();
        // Entries left by the program or by an earlier run would otherwise break the exact lists
        // that recentFiles expects.
        desktop->Recent->Clear();
    }
    void cleanup()
    {
        // The form goes first, so anything it stores while closing is already written when the
        // clear below removes it.
        form.reset();
        Settle();
        // The same organisation and application names that settingsStayInTheTestsFolder checks, so
        // the next case starts with no recent files or remembered folders.
        QSettings("KivColor", "KivColor").clear();
    }

    void settingsStayInTheTestsFolder()
    {
        // Guards the next check: with an empty ConfigHome the prefix would be only "/", which any
        // absolute path matches.
        QVERIFY(!ConfigHome.isEmpty());
        // The trailing slash keeps a sibling folder whose name merely starts the same way from
        // passing.
        QVERIFY(QSettings("KivColor", "KivColor").fileName().startsWith(ConfigHome + "/"));
    }

    void openFromArguments()
    {
        QTemporaryDir dir;
        WriteBmp(dir, "a.bmp");
        WriteBmp(dir, "-b.bmp"); // a name like an option, after "--"
        const QString saved = QDir::currentPath();
        // Relative names resolve against the current folder, so it is switched only for the call
        // and restored at once, before any check that could end the case early and leave later
        // cases in a removed folder.
        QDir::setCurrent(dir.path());
        // The first element is the program name; "--" ends the options so "-b.bmp" is taken as a
        // file, and missing.bmp fails without stopping the others, leaving two opened.
        const int opened = desktop->OpenArguments({ "kivcolor", "a.bmp", "--", "-b.bmp", "missing.bmp" });
        QDir::setCurrent(saved);
        QCOMPARE(opened, 2);
        QCOMPARE(Captions(*form), QStringList({ "-b.bmp", "a.bmp" }));
        // The failure is reported on the status bar, not in a box, so the call never blocks.
        QCOMPARE(form->statusBar()->currentMessage(), QString("Cannot open missing.bmp: file not found"));
        // Relative names were taken in the folder the program started in.
        QCOMPARE(desktop->Recent->Files(), QStringList({ dir.filePath("-b.bmp"), dir.filePath("a.bmp") }));
        // The guard records the folder of the resolved path, not a folder relative to the test's
        // own working directory.
        QCOMPARE(desktop->Guard->FolderOf(form->CurrentDocument()), dir.path());

        // Nothing but the program's name opens nothing and says nothing.
        form->statusBar()->clearMessage();
        QCOMPARE(desktop->OpenArguments({ "kivcolor" }), 0);
        QVERIFY(form->statusBar()->currentMessage().isEmpty());
    }

    void dropOfTwoFiles()
    {
        QTemporaryDir dir;
        const QString a = WriteBmp(dir, "a.bmp");
        // The upper-case extension shows that the suffix check ignores case.
        const QString b = WriteBmp(dir, "b.BMP");
        QMimeData mime;
        mime.setUrls({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b) });
        const QPoint at(200, 200);
        // The enter event has to be accepted with a copy action before a drop is meaningful; both
        // are sent straight to the form.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(Captions(*form), QStringList({ "a.bmp", "b.BMP" }));

        // Something that is no local file is refused and opens nothing.
        QMimeData web;
        web.setUrls({ QUrl("https://example.org/c.jpg") });
        QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
        // Events start out accepted in Qt, so the flag is cleared first; otherwise isAccepted()
        // would be true even if the form ignored the event.
        refused.ignore();
        QApplication::sendEvent(form.get(), &refused);
        QVERIFY(!refused.isAccepted());
        // Only the two windows from the accepted drop remain.
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);
    }

    void recentFiles()
    {
        QTemporaryDir dir;
        QStringList paths;
        // Ten files against a list that keeps eight, so the two oldest must drop out.
        for (int i = 0; i < 10; ++i)
            paths << WriteBmp(dir, QString("p%1.bmp").arg(i), 16, 16);
        for (const QString& path : paths)
            QVERIFY(form->OpenPicture(path));
        // The last eight, newest first.
        QStringList expected;
        // p9 down to p2: newest first, eight entries, with p0 and p1 gone.
        for (int i = 9; i >= 2; --i)
            expected << paths[i];
        QCOMPARE(desktop->Recent->Files(), expected);
        QStringList shown;
        // Entries are the actions that carry a path in data(); actions with empty data, such as a
        // separator or a command, are skipped.
        for (QAction* action : desktop->RecentMenu->actions())
            if (!action->data().toString().isEmpty())
                shown << action->data().toString();
        QCOMPARE(shown, expected);
        // The number doubles as the mnemonic and is followed by the bare file name, not the full
        // path.
        QCOMPARE(desktop->RecentMenu->actions().first()->text(), QString("&1 p9.bmp"));

        // Opening one again moves it to the top without a second entry.
        QVERIFY(form->OpenPicture(paths[5]));
        QCOMPARE(desktop->Recent->Files().first(), paths[5]);
        QCOMPARE(desktop->Recent->Files().count(paths[5]), 1);
        // Still eight, because the path was already listed and is moved, not added.
        QCOMPARE(desktop->Recent->Files().size(), 8);

        // Kept for the next run.
        KivRecentFiles next(nullptr);
        // An independent instance built after the changes sees the same list, so the list is
        // stored, not only held by the desktop's object.
        QCOMPARE(next.Files(), desktop->Recent->Files());

        // A file that has gone: chosen from the menu, it opens nothing, leaves the list and says so.
        const int windows = form->Workspace()->subWindowList().size();
        // Removed on disk after the menu was built, so its entry is stale when triggered.
        QVERIFY(QFile::remove(paths[7]));
        QAction* gone = nullptr;
        for (QAction* action : desktop->RecentMenu->actions())
            if (action->data().toString() == paths[7])
                gone = action;
        QVERIFY(gone);
        gone->trigger();
        QCOMPARE(form->Workspace()->subWindowList().size(), windows);
        QVERIFY(!desktop->Recent->Files().contains(paths[7]));
        // Eight less the stale entry.
        QCOMPARE(desktop->Recent->Files().size(), 7);
        QCOMPARE(form->statusBar()->currentMessage(),
            QString("Cannot open p7.bmp: the file no longer exists; removed from Recent files"));

        // One that is still there opens from the menu.
        for (QAction* action : desktop->RecentMenu->actions())
            if (action->data().toString() == paths[3]) {
                action->trigger();
                break;
            }
        QCOMPARE(form->Workspace()->subWindowList().size(), windows + 1);
        QCOMPARE(form->CurrentDocument()->windowTitle(), QString("p3.bmp"));
    }

    void openDialogStartsInTheFolderLastUsed()
    {
        QTemporaryDir dir;
        WriteBmp(dir, "q.bmp");
        // The open dialog starts in this folder, so the relative name typed below resolves there.
        form->SetOpenFolder(dir.path());
        WithModals([&] { form->Open1Click(); },
            { [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                // Typed, as a user does: selectFile() leaves the name field alone while it has the focus.
                auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(edit);
                edit->setText("q.bmp");
                static_cast<QDialog*>(dialog)->accept();
            } });
        QCOMPARE(Captions(*form), QStringList({ "q.bmp" }));
        // A file opened through the dialog records its folder as the last one used.
        QCOMPARE(desktop->Recent->LastFolder(), dir.path());

        // The next run's dialog starts there.
        form.reset();
        Settle();
        // Rebuilt as at a restart, with the settings kept; the new form's open dialog must read
        // the folder back.
        form = std::make_unique<TMainForm>();
        desktop = new KivDesktop(*form);
        QCOMPARE(Part<QFileDialog>(*form, "OpenDialog1")->directory().absolutePath(), dir.path());
    }

    void saveProposesTheDocumentsName()
    {
        QTemporaryDir dir;
        QVERIFY(form->OpenPicture(WriteBmp(dir, "Garden.bmp")));
        TMDIChild* source = form->CurrentDocument();
        // Before any save, the proposed name is the picture's own path.
        QCOMPARE(desktop->Guard->ProposedName(source), dir.filePath("Garden.bmp"));
        form->Render2Click();
        TMDIChild* result = form->CurrentDocument();
        // The title appends the generation to the source title, while the proposed name puts it
        // before the extension in the same folder: "Garden.bmp - 1" becomes "Garden - 1.bmp".
        QCOMPARE(result->windowTitle(), QString("Garden.bmp - 1"));
        QCOMPARE(desktop->Guard->ProposedName(result), dir.filePath("Garden - 1.bmp"));
        QVERIFY(desktop->Guard->IsChanged(result)); // a result not saved yet

        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files);
                QCOMPARE(files->directory().absolutePath(), dir.path());
                auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(edit);
                QCOMPARE(edit->text(), QString("Garden - 1.bmp"));
                // Accepted with the proposed name and folder unchanged, so the file is written
                // exactly where the guard proposed.
                static_cast<QDialog*>(files)->accept();
            } });
        QVERIFY(QFile::exists(dir.filePath("Garden - 1.bmp")));
        // After the save the title becomes the file's name and the changed state clears.
        QCOMPARE(result->windowTitle(), QString("Garden - 1.bmp"));
        QVERIFY(!desktop->Guard->IsChanged(result));
        QCOMPARE(desktop->Guard->ProposedName(result), dir.filePath("Garden - 1.bmp"));
        // Rendering the saved result still counts generations from the picture it came from.
        form->Render2Click();
        // The new title and name still number from Garden.bmp, the source of the saved result,
        // with generation 2.
        QCOMPARE(form->CurrentDocument()->windowTitle(), QString("Garden.bmp - 2"));
        QCOMPARE(desktop->Guard->ProposedName(form->CurrentDocument()), dir.filePath("Garden - 2.bmp"));
    }

    // A camera raw document is only read: Save as proposes its name in a 16-bit format.
    void rawDocumentSavesToA16BitFormat()
    {
        QTemporaryDir dir;
        // A 32 by 24 DNG written by the core test utilities, so the case needs no sample file.
        kivtest::WriteDng(dir.filePath("Camera.dng").toStdString(), 32, 24, 1);
        QVERIFY(form->OpenPicture(dir.filePath("Camera.dng")));
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files);
                auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
                QVERIFY(edit);
                // The raw extension is replaced by .png and the PNG filter preselected.
                QCOMPARE(edit->text(), QString("Camera.png"));
                QCOMPARE(files->selectedNameFilter(), QString("PNG file (*.png *.PNG)"));
                // As typed by a user, in the folder set outright (the dialog lists it lazily).
                files->setDirectory(dir.path());
                edit->setText("Camera.png");
                static_cast<QDialog*>(files)->accept();
            } });
        KivLoadedPicture saved;
        QCOMPARE(LoadPicture(saved, dir.filePath("Camera.png").toStdString()), int(KivLoadOk));
        // Reading the saved file back proves that the written picture has depth 16.
        QCOMPARE(saved.Master.Depth(), 16);
    }

    // Lower index means closer zoom: one notch of +120 lowers the index by one, -120 raises it,
    // and 240 is two notches, 12 to 10. The anchors lie at different places in the viewport, so
    // the scroll correction is checked away from the centre too.
    void ctrlWheelZoomsAroundThePointUnderTheMouse_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<QPoint>("anchor");
        QTest::addColumn<int>("expected");
        QTest::newRow("2:1 in to 3:1") << 10 << 120 << QPoint(130, 170) << 9;
        QTest::newRow("1:1 in to 3:2") << 12 << 120 << QPoint(300, 90) << 11;
        QTest::newRow("4:1 out to 3:1") << 8 << -120 << QPoint(70, 250) << 9;
        QTest::newRow("3:2 out to 1:1") << 11 << -120 << QPoint(211, 123) << 12;
        QTest::newRow("two notches at once") << 12 << 240 << QPoint(150, 150) << 10;
        QTest::newRow("16:1 in to 24:1") << 4 << 120 << QPoint(333, 222) << 3;
    }
    void ctrlWheelZoomsAroundThePointUnderTheMouse()
    {
        QFETCH(int, start);
        QFETCH(int, delta);
        QFETCH(QPoint, anchor);
        QFETCH(int, expected);
        // 1200 by 900, large enough to have scroll bars at these zooms.
        TMDIChild* document = form->NewDocument("big.bmp", Quarters(1200, 900), 0);
        Settle();
        // Moving the slider sets the view's zoom, as the next check confirms.
        document->findChild<QSlider*>("TrackBar1")->setValue(start);
        QCOMPARE(document->View()->ZoomIndex, start);
        // Scrolled into the middle, so that the view has room on every side.
        QScrollBar* horz = document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar();
        QScrollBar* vert = document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar();
        // Half of each range leaves room to scroll both ways after the zoom.
        horz->setValue(horz->maximum() / 2);
        vert->setValue(vert->maximum() / 2);
        // Picture coordinates under the anchor before the zoom, the reference for the checks after
        // it.
        const long double x = PictureXAt(*document, anchor.x()), y = PictureYAt(*document, anchor.y());

        // Sent to the view itself, at the anchor's place in it.
        const QPoint inView = document->findChild<QWidget*>("PaintBox1")->mapFrom(document->findChild<QScrollArea*>("ScrollBox1")->viewport(), anchor);
        Wheel(document->findChild<QWidget*>("PaintBox1"), inView, delta, Qt::ControlModifier);
        QCOMPARE(document->View()->ZoomIndex, expected);
        QCOMPARE(document->findChild<QSlider*>("TrackBar1")->value(), expected);
        // The slider's tooltip follows the new zoom, formatted by KivZoomFigure.
        QCOMPARE(document->findChild<QSlider*>("TrackBar1")->toolTip(), "Zoom " + KivZoomFigure(expected));
        // Scroll values are whole screen pixels, so the point under the mouse can only be kept to
        // within about one picture pixel.
        QVERIFY2(std::fabs(PictureXAt(*document, anchor.x()) - x) <= 1,
            qPrintable(QString("x %1 -> %2").arg(double(x)).arg(double(PictureXAt(*document, anchor.x())))));
        QVERIFY2(std::fabs(PictureYAt(*document, anchor.y()) - y) <= 1,
            qPrintable(QString("y %1 -> %2").arg(double(y)).arg(double(PictureYAt(*document, anchor.y())))));
    }

    void wheelWithoutCtrl()
    {
        TMDIChild* document = form->NewDocument("big.bmp", Quarters(1200, 900), 0);
        Settle();
        // A fixed zoom, so the scroll ranges are the same on every run.
        document->findChild<QSlider*>("TrackBar1")->setValue(10);
        QScrollBar* horz = document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar();
        QScrollBar* vert = document->findChild<QScrollArea*>("ScrollBox1")->verticalScrollBar();
        // Both bars start at 400, away from either end, so moves both ways are visible.
        horz->setValue(400);
        vert->setValue(400);
        // Shift: sideways, the zoom kept.
        Wheel(document->findChild<QWidget*>("PaintBox1"), QPoint(500, 500), -120, Qt::ShiftModifier);
        // With Shift, a negative delta moves right and leaves the vertical bar alone.
        QVERIFY(horz->value() > 400);
        QCOMPARE(vert->value(), 400);
        // Two notches the other way bring the horizontal bar back past its start.
        Wheel(document->findChild<QWidget*>("PaintBox1"), QPoint(500, 500), 240, Qt::ShiftModifier);
        QVERIFY(horz->value() < 400);
        QCOMPARE(document->View()->ZoomIndex, 10);
        // Plain: up and down as before.
        const int h = horz->value();
        // The plain wheel goes to the viewport, where the scroll area handles it: down moves only
        // the vertical bar.
        Wheel(document->findChild<QScrollArea*>("ScrollBox1")->viewport(), QPoint(100, 100), -120, Qt::NoModifier);
        QVERIFY(vert->value() > 400);
        QCOMPARE(horz->value(), h);
        QCOMPARE(document->View()->ZoomIndex, 10);
    }

    void zoomKeys()
    {
        TMDIChild* document = form->NewDocument("big.bmp", Quarters(1200, 900), 0);
        Settle();
        // A new document opens at the zoom that fits its window.
        const int fit = document->View()->FitZoom();
        QCOMPARE(document->View()->ZoomIndex, fit);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Keys reach the document's zoom only once the form is active; ZoomTarget names the
        // document the zoom actions act on.
        QCOMPARE(desktop->ZoomTarget(), document);

        struct Step {
            int key;
            int expected;
        };
        // Each step starts from the last one's result: Ctrl+0 sets 12, Ctrl+Plus and Ctrl+Equal
        // each move one index closer, Ctrl+Minus one out, Ctrl+9 returns to the fit, and a Minus
        // after that gives fit + 1.
        const Step steps[] = { { Qt::Key_0, 12 }, { Qt::Key_Plus, 11 }, { Qt::Key_Equal, 10 }, { Qt::Key_Minus, 11 },
            { Qt::Key_9, fit }, { Qt::Key_Minus, fit + 1 } };
        for (const Step& step : steps) {
            // Sent to the form, whose shortcuts handle them; slider and view must agree after
            // every step.
            QTest::keyClick(form.get(), static_cast<Qt::Key>(step.key), Qt::ControlModifier);
            QCOMPARE(document->View()->ZoomIndex, step.expected);
            QCOMPARE(document->findChild<QSlider*>("TrackBar1")->value(), step.expected);
        }
        QCOMPARE(document->findChild<QSlider*>("TrackBar1")->toolTip(), "Zoom " + KivZoomFigure(fit + 1));
        // 1:1 keeps the centre of the visible part where it was.
        document->findChild<QSlider*>("TrackBar1")->setValue(10);
        QScrollBar* horz = document->findChild<QScrollArea*>("ScrollBox1")->horizontalScrollBar();
        // A third of the range, so the visible centre is off the picture's middle.
        horz->setValue(horz->maximum() / 3);
        const int middle = document->findChild<QScrollArea*>("ScrollBox1")->viewport()->width() / 2;
        const long double x = PictureXAt(*document, middle);
        // ZoomActual ends at index 12 like Ctrl+0, with the picture column at the viewport's
        // middle kept within a pixel.
        desktop->ZoomActual->trigger();
        QCOMPARE(document->View()->ZoomIndex, 12);
        QVERIFY(std::fabs(PictureXAt(*document, middle) - x) <= 1);
        // The ends of the table hold.
        document->findChild<QSlider*>("TrackBar1")->setValue(0);
        // Index 0 is the closest zoom; zooming in there leaves the index where it is.
        desktop->ZoomIn->trigger();
        QCOMPARE(document->View()->ZoomIndex, 0);
        document->findChild<QSlider*>("TrackBar1")->setValue(24);
        // Index 24 is the last row; zooming out there also stays put.
        desktop->ZoomOut->trigger();
        QCOMPARE(document->View()->ZoomIndex, 24);
    }

    void uniqueResultTitles()
    {
        TMDIChild* source = form->NewDocument("x.jpg", Quarters(), 0);
        form->Render2Click();
        TMDIChild* first = form->CurrentDocument();
        // A second render from the same source, not from the first result.
        form->SetCurrentDocument(source);
        form->Render2Click();
        TMDIChild* second = form->CurrentDocument();
        QCOMPARE(first->windowTitle(), QString("x.jpg - 1"));
        QCOMPARE(second->windowTitle(), QString("x.jpg - 2"));
        // The generation stays what it is; only the title avoids a clash.
        QCOMPARE(second->Document().Generation(), 1);
        form->SetCurrentDocument(first);
        // A result of a result has generation 2, but "- 1" and "- 2" are taken, so its title gets
        // 3.
        form->Render2Click();
        QCOMPARE(form->CurrentDocument()->windowTitle(), QString("x.jpg - 3"));
        QCOMPARE(form->CurrentDocument()->Document().Generation(), 2);
        // A freed number is used again.
        desktop->Guard->OnSave = [](TMDIChild*) { return true; };
        // The save hook is replaced with one that reports success without writing; the box is
        // answered Discard, so closing first frees the "- 1" title.
        WithModals([&] { first->close(); }, { Answer(QMessageBox::Discard) });
        Settle();
        form->SetCurrentDocument(source);
        form->Render2Click();
        // The freed number is the lowest one free, so it is used again.
        QCOMPARE(form->CurrentDocument()->windowTitle(), QString("x.jpg - 1"));
        // The same picture opened twice keeps its name twice.
        form->NewDocument("x.jpg", Quarters(), 0);
        QCOMPARE(Captions(*form).count("x.jpg"), 2);
        // With no window of that name the title comes back unchanged.
        QCOMPARE(KivUniqueTitle(*form->Workspace(), "y.jpg", 0), QString("y.jpg"));
    }

    void windowMenu()
    {
        KivWindowMenu& menu = *desktop->Windows;
        QCOMPARE(menu.Menu->title(), QString("&Window"));
        QCOMPARE(menu.Close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
        // With no documents, Tile and Close all are disabled.
        QVERIFY(!menu.Tile->isEnabled() && !menu.CloseAll->isEnabled());
        // Before Help.
        const QList<QAction*> bar = form->menuBar()->actions();
        // The Window menu's entry sits directly before Help on the menu bar.
        QCOMPARE(bar.indexOf(menu.Menu->menuAction()) + 1, bar.indexOf(Part<QMenu>(*form, "Help1")->menuAction()));

        TMDIChild* a = form->NewDocument("a.bmp", Quarters(200, 150), 0);
        TMDIChild* b = form->NewDocument("b.bmp", Quarters(200, 150), 0);
        TMDIChild* c = form->NewDocument("c.bmp", Quarters(200, 150), 0);
        form->Workspace()->setActiveSubWindow(b);
        // The window list is rebuilt when the menu is about to show, so the signal is emitted by
        // hand.
        emit menu.Menu->aboutToShow();
        const QList<QAction*> list = menu.WindowActions();
        QCOMPARE(list.size(), 3);
        // Numbered in opening order with a mnemonic; only the active window b is checked.
        QCOMPARE(list[0]->text(), QString("&1 a.bmp"));
        QCOMPARE(list[2]->text(), QString("&3 c.bmp"));
        QVERIFY(!list[0]->isChecked() && list[1]->isChecked() && !list[2]->isChecked());
        // Triggering an entry activates its window and moves the check to it.
        list[2]->trigger();
        QCOMPARE(form->Workspace()->activeSubWindow(), c);
        QVERIFY(menu.WindowActions()[2]->isChecked());
        QVERIFY(!menu.WindowActions()[1]->isChecked());

        // Tiled: side by side, none over another, all inside the area.
        menu.Tile->trigger();
        // The viewport's rectangle is the area that the tiled windows must stay inside.
        const QRect area = form->Workspace()->viewport()->rect();
        for (TMDIChild* one : { a, b, c }) {
            QVERIFY(area.contains(one->geometry()));
            for (TMDIChild* other : { a, b, c })
                if (one != other)
                    QVERIFY(!one->geometry().intersects(other->geometry()));
        }
        menu.Cascade->trigger();
        // Cascading offsets the windows, so no two share a top-left corner.
        QVERIFY(a->geometry().topLeft() != b->geometry().topLeft());

        // Close (Ctrl+W, which the sub-windows' own menus must not also claim) takes the active window;
        // Close all the rest, unchanged ones without a question.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Workspace()->setActiveSubWindow(c);
        // c is unchanged, so Ctrl+W must close it without any box; if two enabled shortcuts had
        // the key, Qt would report it as ambiguous and trigger neither.
        WithoutModal([&] { QTest::keyClick(form.get(), Qt::Key_W, Qt::ControlModifier); });
        Settle();
        QCOMPARE(Captions(*form), QStringList({ "a.bmp", "b.bmp" }));
        form->Workspace()->setActiveSubWindow(b);
        WithoutModal([&] { menu.Close->trigger(); });
        Settle();
        QCOMPARE(Captions(*form), QStringList({ "a.bmp" }));
        WithoutModal([&] { menu.CloseAll->trigger(); });
        Settle();
        // Close all removed the last window without a question, as it too was unchanged.
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
        emit menu.Menu->aboutToShow();
        // Rebuilt on an empty workspace, the list holds no entries.
        QVERIFY(menu.WindowActions().isEmpty());
    }

    void closeQuestion_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("saves");
        // Four kinds of change, each answered three ways, give twelve rows; only Save runs the
        // save hook, and only Cancel keeps the window.
        for (const char* change : { "render result", "pair added", "pair picked", "gamma" }) {
            QTest::addRow("%s, save", change) << change << int(QMessageBox::Save) << true << 1;
            QTest::addRow("%s, discard", change) << change << int(QMessageBox::Discard) << true << 0;
            QTest::addRow("%s, cancel", change) << change << int(QMessageBox::Cancel) << false << 0;
        }
    }
    void closeQuestion()
    {
        QFETCH(QString, change);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(int, saves);
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        if (change == "render result") {
            form->Render2Click();
            // For this row the changed document is the render result, not the source.
            document = form->CurrentDocument();
        } else if (change == "pair added") {
            // Adds a new colour pair to the current document.
            form->Addcolor1Click();
        } else if (change == "pair picked") {
            // Edits the pair that FindPair(4) returns, so the document differs from how it opened.
            EditPairs(document, [](KivPoints& pairs) {
                KivPoint* white = pairs.FindPair(4);
                white->DestB = 200;
                white->TwoColors = true;
            });
        } else {
            // A gamma edit alone also counts as a change.
            document->findChild<QLineEdit*>("EditGammaG")->setText("1.5");
        }
        int saveCount = 0;
        // Counts saves and reports the document saved under a path that is never written, which
        // clears its changed state so the close can go on.
        desktop->Guard->OnSave = [&](TMDIChild* saved) {
            ++saveCount;
            desktop->Guard->Saved(saved, "/tmp/saved.bmp");
            return true;
        };
        // QPointer becomes null once the window is deleted, which shows whether the close really
        // happened.
        QPointer<TMDIChild> window(document);
        const QString title = document->windowTitle();
        QString text;
        // close() returns false when the answer is Cancel and true for the other two answers.
        WithModals([&] { QCOMPARE(document->close(), closed); },
            { Answer(static_cast<QMessageBox::StandardButton>(answer), &text) });
        Settle();
        // The question names the document by its title, in quotes.
        QCOMPARE(text, "Save the changes to \"" + title + "\" before closing?");
        QCOMPARE(bool(window), !closed);
        QCOMPARE(saveCount, saves);
        if (window) // still changed, still asking
            QVERIFY(desktop->Guard->IsChanged(window));
    }

    void unchangedClosesWithoutAQuestion()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(), 0);
        // Selecting and changing back is no change.
        SelectPair(document, 2);
        // Selecting pair 2 only moves the selection; the gamma is then typed as 2.00 and 1.00, and
        // the document must end unchanged, so the final value is what counts, not the edits.
        document->findChild<QLineEdit*>("EditGammaR")->setText("2.00");
        document->findChild<QLineEdit*>("EditGammaR")->setText("1.00");
        QPointer<TMDIChild> window(document);
        WithoutModal([&] { QVERIFY(document->close()); });
        Settle();
        QVERIFY(!window);
    }

    void savingForTheQuestionWritesTheFile()
    {
        QTemporaryDir dir;
        // No save hook is set here, so the guard's own save path and its file dialog run.
        QVERIFY(form->OpenPicture(WriteBmp(dir, "g.bmp")));
        form->Render2Click();
        TMDIChild* result = form->CurrentDocument();
        QPointer<TMDIChild> window(result);
        // Save, then the file dialog proposes "g - 1.bmp" beside the picture: accepted as it is.
        WithModals([&] { QVERIFY(result->close()); },
            { Answer(QMessageBox::Save), [&](QWidget* modal) {
                 auto* files = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(files);
                 // Accepted as proposed, the result is written beside the picture and the window
                 // closes.
                 static_cast<QDialog*>(files)->accept();
             } });
        Settle();
        QVERIFY(!window);
        QVERIFY(QFile::exists(dir.filePath("g - 1.bmp")));

        // Save, then the file dialog given up: the document stays open and changed.
        form->Render2Click();
        result = form->CurrentDocument();
        window = result;
        WithModals([&] { QVERIFY(!result->close()); },
            { Answer(QMessageBox::Save), [&](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); } });
        Settle();
        // A file dialog given up counts as a failed save: close() returned false, and the result
        // stays open and changed.
        QVERIFY(window);
        QVERIFY(desktop->Guard->IsChanged(result));
    }

    // Closing a changed picture saves its correction beside it; the picture is never written.
    void closeQuestionSavesTheCorrectionNotThePicture()
    {
        QTemporaryDir dir;
        const QString picture = dir.filePath("photo.jpg");
        QImage image(48, 32, QImage::Format_RGB888);
        image.fill(QColor(120, 80, 40));
        // A real JPEG on disk, so any write to it would change its bytes.
        QVERIFY(image.save(picture, "JPEG", 80));
        QFile file(picture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes before closing, compared below to prove that the picture file is left alone.
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(form->OpenPicture(picture));
        TMDIChild* document = form->CurrentDocument();
        // Adds one colour pair through EditPairs with an undo label, making the document changed.
        EditPairs(document, [](KivPoints& pairs) {
            KivPoint* pair = pairs.AddPair();
            pair->SourceR = 120, pair->SourceG = 80, pair->SourceB = 40;
            pair->DestR = 130, pair->DestG = 80, pair->DestB = 30;
        }, "add color");
        QString proposed;
        WithModals([&] { document->close(); },
            { Answer(QMessageBox::Save), [&](QWidget* modal) {
                 auto* dialog = qobject_cast<QFileDialog*>(modal);
                 QVERIFY(dialog);
                 QCOMPARE(dialog->objectName(), QString("CorrectionSaveDialog"));
                 // The preselected file, checked below to be the picture's name with the .kiv
                 // suffix in the same folder.
                 proposed = dialog->selectedFiles().value(0);
                 static_cast<QDialog*>(dialog)->accept();
             } });
        Settle();
        QCOMPARE(proposed, dir.filePath("photo.kiv"));
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Same bytes as before: only the correction was written.
        QCOMPARE(file.readAll(), before);
        const KivCorrection saved = KivReadCorrectionFile(QFile::encodeName(dir.filePath("photo.kiv")).toStdString());
        // Six pairs are stored with the added one last, at index 5; Dest[2] holds the 30 that was
        // set as DestB.
        QCOMPARE(int(saved.Pairs.size()), 6);
        QCOMPARE(saved.Pairs[5].Dest[2], 30);
    }

    // Two windows saved under one name keep titles of their own.
    void titlesStayUniqueAfterSaveAs()
    {
        TMDIChild* a = form->NewDocument("a.bmp", Quarters(), 0);
        form->SetCurrentDocument(a);
        form->Render2Click();
        TMDIChild* first = form->CurrentDocument();
        form->SetCurrentDocument(a);
        form->Render2Click();
        TMDIChild* second = form->CurrentDocument();
        QVERIFY(first != second && first != a && second != a);
        // Both are reported saved to one path without writing anything.
        desktop->Guard->Saved(first, "/tmp/ladybird-1.tif");
        desktop->Guard->Saved(second, "/tmp/ladybird-1.tif");
        QCOMPARE(first->windowTitle(), QString("ladybird-1.tif"));
        // The second gets " (2)" after the file name, keeping the two titles distinct.
        QCOMPARE(second->windowTitle(), QString("ladybird-1.tif (2)"));
    }

    void exitAsksOnceForAll()
    {
        TMDIChild* a = form->NewDocument("a.bmp", Quarters(), 0);
        // Left unchanged, so the exit question must not mention it.
        form->NewDocument("b.bmp", Quarters(), 0); // unchanged
        form->SetCurrentDocument(a);
        // The render adds a changed result, "a.bmp - 1", and the gamma edit changes a: two changed
        // documents among three windows.
        form->Render2Click();
        a->findChild<QLineEdit*>("EditGammaB")->setText("0.5");
        int saves = 0;
        // Counts save calls without marking anything saved.
        desktop->Guard->OnSave = [&](TMDIChild*) {
            ++saves;
            return true;
        };

        // Cancel keeps everything open.
        QString text;
        WithModals([&] { QVERIFY(!form->close()); }, { Answer(QMessageBox::Cancel, &text) });
        // One box covers everything: it counts the changed documents and lists their titles one
        // per line, leaving out the unchanged b.
        QVERIFY(text.startsWith("2 documents have changes that are not saved"));
        QVERIFY(text.contains("a.bmp - 1") && text.contains("a.bmp\n") && !text.contains("b.bmp"));
        QCOMPARE(form->Workspace()->subWindowList().size(), 3);
        // After Cancel the form stays open and visible.
        QVERIFY(form->isVisible());

        // Exit from the menu: one question, then every window closes without another.
        WithModals([&] { Part<QAction>(*form, "Exit1")->trigger(); }, { Answer(QMessageBox::Discard) });
        // Lets the closing windows finish before they are counted.
        Settle();
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
        QVERIFY(!form->isVisible());
        // Discard writes nothing, so the hook was never called.
        QCOMPARE(saves, 0);
    }

    void exitSavesEachChangedDocument()
    {
        TMDIChild* a = form->NewDocument("a.bmp", Quarters(), 0);
        TMDIChild* b = form->NewDocument("b.bmp", Quarters(), 0);
        // Gamma edits make both documents changed.
        a->findChild<QLineEdit*>("EditGammaR")->setText("2");
        b->findChild<QLineEdit*>("EditGammaR")->setText("3");
        QList<TMDIChild*> saved;
        bool refuse = true;
        // Records each save call in order.
        desktop->Guard->OnSave = [&](TMDIChild* document) {
            saved << document;
            // The second save given up the first time: nothing closes.
            return !(refuse && document == b);
        };
        // One Save answer covers both documents: the hook runs for a, then for b, and b's refusal
        // cancels the whole exit, so close() returns false and both windows stay. This hook never
        // marks a saved, so a is still changed on the second try.
        WithModals([&] { QVERIFY(!form->close()); }, { Answer(QMessageBox::Save) });
        QCOMPARE(saved, QList<TMDIChild*>({ a, b }));
        QCOMPARE(form->Workspace()->subWindowList().size(), 2);
        refuse = false;
        saved.clear();
        // This time each save reports the document saved under its own name, which clears its
        // changed state.
        desktop->Guard->OnSave = [&](TMDIChild* document) {
            saved << document;
            desktop->Guard->Saved(document, document->DocName());
            return true;
        };
        WithModals([&] { QVERIFY(form->close()); }, { Answer(QMessageBox::Save) });
        // Both saved again, in the same order, before everything closes.
        QCOMPARE(saved, QList<TMDIChild*>({ a, b }));
        Settle();
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
    }

    void unchangedExitWithoutAQuestion()
    {
        form->NewDocument("a.bmp", Quarters(), 0);
        form->NewDocument("b.bmp", Quarters(), 0);
        // Neither document changed, so the form closes with no box.
        WithoutModal([&] { QVERIFY(form->close()); });
    }

    void escapeDuringAPick()
    {
        TMDIChild* document = form->NewDocument("a.bmp", Quarters(200, 150), 0);
        Settle();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Adds a pair and arms the source-colour pick, shown by the checked ToolButtonSour.
        form->Addcolor1Click();
        // The pair just added, found through the current index.
        KivPoint* pair = document->Document().Pairs().FindPair(document->Document().Pairs().Current);
        QVERIFY(pair && Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        // Pressing and dragging inside the view starts a pick that is still in progress.
        QTest::mousePress(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(document->findChild<QWidget*>("PaintBox1"), QPoint(60, 50));
        QVERIFY(document->IsPicking());
        // Escape sent to the form ends the drag before the button is released.
        QTest::keyClick(form.get(), Qt::Key_Escape);
        QVERIFY(!document->IsPicking());
        QTest::mouseRelease(document->findChild<QWidget*>("PaintBox1"), Qt::LeftButton, {}, QPoint(60, 50));
        QCOMPARE(pair->SourceR, -1); // nothing picked
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked()); // the mode stays for another try

        // A second Escape ends the pick mode, as a click on its button does.
        QTest::keyClick(form.get(), Qt::Key_Escape);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
        // No pair addition is waiting any more.
        QVERIFY(form->Tools().PendingAdd() == KivToolState::Add::None);
    }

    void mnemonics()
    {
        QCOMPARE(Part<QMenu>(*form, "File1")->title(), QString("&File"));
        QCOMPARE(Part<QMenu>(*form, "Edit1")->title(), QString("&Edit"));
        QCOMPARE(Part<QMenu>(*form, "Render1")->title(), QString("&Render"));
        QCOMPARE(Part<QMenu>(*form, "Help1")->title(), QString("&Help"));
        // Every item of every menu has a letter of its own there.
        for (QMenu* menu : { Part<QMenu>(*form, "File1"), Part<QMenu>(*form, "Edit1"), Part<QMenu>(*form, "Render1"), desktop->Windows->Menu, Part<QMenu>(*form, "Help1") }) {
            // Mnemonic letters seen so far in this menu, lower-cased, so two items sharing a
            // letter in either case fail with the item's text.
            QString letters;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                const QString text = action->text();
                const qsizetype at = text.indexOf('&');
                // An ampersand has to exist and must not be the last character.
                QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
                QVERIFY2(!letters.contains(text[at + 1].toLower()), qPrintable(text));
                letters += text[at + 1].toLower();
            }
        }
        // Open keeps its plain caption with the mnemonic on its first letter.
        QCOMPARE(Part<QAction>(*form, "Open1")->text(), QString("&Open"));
        // The captions are otherwise as they were.
        QCOMPARE(QString(Part<QAction>(*form, "Levelandgammaadjust1")->text()).remove('&'), QString("Level and gamma correction"));

        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Alt+F must open the File menu through its mnemonic.
        QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
        // The popup appears through the event loop, so the check retries until the menu is visible
        // or Qt Test's timeout runs out.
        QTRY_VERIFY(Part<QMenu>(*form, "File1")->isVisible());
        // Closed, so no open popup carries over into the next case.
        Part<QMenu>(*form, "File1")->close();
    }

    void aboutClosesWithKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void aboutClosesWithKeys()
    {
        QFETCH(int, key);
        // Run with exec(); the callback receives the box while exec() is running.
        TAboutBox box(form.get());
        int result = -1;
        WithModals([&] { result = box.exec(); },
            { [&](QWidget* modal) {
                QCOMPARE(modal, &box);
                QTest::keyClick(&box, static_cast<Qt::Key>(key));
            } });
        // Each of the three keys accepts the box.
        QCOMPARE(result, int(QDialog::Accepted));
        // Other keys leave it open.
        WithModals([&] { result = box.exec(); },
            { [&](QWidget*) {
                // A is ignored and the box stays open, so it is rejected by hand to end exec().
                QTest::keyClick(&box, Qt::Key_A);
                QVERIFY(box.isVisible());
                box.reject();
            } });
        QCOMPARE(result, int(QDialog::Rejected));
    }

private:
    // Rebuilt in init and reset in cleanup, so every case works on a fresh window.
    std::unique_ptr<TMainForm> form;
    // Set in init; the tests never delete it themselves.
    KivDesktop* desktop = nullptr;
};

int main(int argc, char** argv)
{
    // Settings and the file dialogs' memory go to a folder of the tests' own, never the user's.
    QTemporaryDir config;
    // Set before the application object exists, so QSettings and the file dialogs use this folder
    // from the start.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Kept so settingsStayInTheTestsFolder can check where the settings really go.
    ConfigHome = config.path();
    KivApplication app(argc, argv);
    TestDesktop test;
    // config lives until main returns, so the folder exists for every case and is removed
    // afterwards.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"

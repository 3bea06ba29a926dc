/*
 * UI tests that drive the main window on the offscreen platform. Each slot gets a fresh 1200 x 900
 * form from init and loses it in cleanup. The slots open generated pictures as documents, then
 * check where windows go, how the screen repaints, how the gamma fields edit, how save dialogs
 * ask, how focus behaves around progress, how the zoom slider maps and how the pair list draws.
 * Modal dialogs are answered in the order they appear through WithModals. Settle is called after
 * each step that changes windows, before any geometry or pixel is read.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "app/MainForm.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "document/qt/ChildWin.h"
#include "engine/qt/GammaField.h"
#include "document/qt/Preview.h"
#include "document/qt/Save.h"
#include "base/KivProgress.h"
#include "engine/qt/Progr.h"
#include "UiTestUtil.h"

namespace {

// Blue = x mod 251, green = y mod 241, red = (x * y) mod 256.
std::unique_ptr<KivPicture> Pattern(int width, int height)
{
    // Each row holds three bytes per pixel at 3 * x, in the order of the comment above. Example:
    // pixel (300, 5) gets blue 300 mod 251 = 49, green 5, red 1500 mod 256 = 220.
    auto picture = std::make_unique<KivPicture>(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture->Row(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<std::uint8_t>(x % 251);
            row[3 * x + 1] = static_cast<std::uint8_t>(y % 241);
            row[3 * x + 2] = static_cast<std::uint8_t>((x * y) % 256);
        }
    }
    return picture;
}


// What the window system shows of a top-level window (the offscreen platform's backing store).
QImage OnScreen(QWidget* window)
{
    // The grab reads the pixels the window system holds for the native window, so a check sees
    // only a repaint that has reached the screen, not one still waiting in the widget.
    return window->screen()->grabWindow(window->winId()).toImage();
}


// Types a name into a file dialog showing the given folder and accepts it.
void ChooseAndAccept(QWidget* modal, const QString& folder, const QString& name)
{
    // QVERIFY returns from this helper only: on failure the test is marked failed, but the caller
    // goes on to the next modal handler.
    auto* files = qobject_cast<QFileDialog*>(modal);
    QVERIFY(files);
    files->setDirectory(folder);
    // The name field is found by its object name; with no such child the helper fails before any
    // text is typed.
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(name);
    // accept is virtual, so the file dialog's own accept runs and takes the typed name as an OK
    // click would.
    static_cast<QDialog*>(files)->accept();
}

// Returns the whole file, or an empty array when it cannot be opened, so a missing file compares
// unequal to any non-empty content.
QByteArray Contents(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Distance between two colors in luminance (0 to 255).
int LuminanceDistance(QColor a, QColor b)
{
    // Weighted sum of red, green and blue; the absolute difference is truncated toward zero.
    // Example: pure red against black is 0.299 * 255 = 76.2, giving 76.
    const auto y = [](QColor c) { return 0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue(); };
    return static_cast<int>(std::abs(y(a) - y(b)));
}

} // namespace

// The form is created in init and destroyed in cleanup around every slot, so windows and pairs
// from one test never reach the next.
class TestMainRoad : public QObject {
    Q_OBJECT

    std::unique_ptr<TMainForm> form;

    // Adds the picture as a document under the given name and settles, so the caller can measure
    // the placed window.
    TMDIChild* Open(std::unique_ptr<KivPicture> picture, const QString& name = "test.bmp")
    {
        TMDIChild* document = form->NewDocument(name, std::move(picture), 0);
        Settle();
        return document;
    }
    // The viewport's own rect, with its top-left at (0, 0), is the frame that subwindow geometry
    // is compared against.
    QRect AreaRect() const { return form->Workspace()->viewport()->rect(); }

private slots:
    // In test mode the standard locations point to test folders, so anything the form writes there
    // during the run stays out of the user's own files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1200, 900);
        form->show();
        // The form must be exposed before any grab, focus or geometry check can mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup()
    {
        // The form goes first, then Settle, so deferred deletions of its windows run before the
        // next init.
        form.reset();
        Settle();
    }

    void newWindowsFollowAMaximizedOne()
    {
        TMDIChild* a = Open(Pattern(200, 150), "a.bmp");
        a->showMaximized();
        Settle();
        QVERIFY(a->isMaximized());
        // As a render or an open does it.
        TMDIChild* b = form->NewDocument("a.bmp", Pattern(120, 90), 1);
        Settle();
        // The new window becomes the active one and takes over the maximized state, filling the
        // whole viewport.
        QCOMPARE(form->Workspace()->activeSubWindow(), b);
        QVERIFY(b->isMaximized());
        QCOMPARE(b->geometry(), AreaRect());
        // The first one is still there, behind it, and comes back maximized when activated.
        QVERIFY(a->isVisible());
        form->Workspace()->setActiveSubWindow(a);
        Settle();
        QVERIFY(a->isMaximized());
        QCOMPARE(a->geometry(), AreaRect());
        // A preview cannot be maximized; it opens inside the area all the same.
        TMDIPreview* preview = form->NewPreview("Result 3", *Pattern(300, 200));
        Settle();
        // Containment, not equality: the preview keeps its own size but must lie within the area.
        QVERIFY(AreaRect().contains(preview->geometry()));
    }

    void newWindowsOpenInsideTheArea()
    {
        // At 700 x 500 the area is smaller than a document window for a 500 x 430 picture, so the
        // window has to shrink.
        form->resize(700, 500);
        Settle();
        const QRect area = AreaRect();
        // A document window would be about 640 x 512 with its zoomed picture: it shrinks to the area.
        for (int i = 0; i < 3; ++i) {
            // Checked for each of three windows in turn, not only the first.
            TMDIChild* document = Open(Pattern(500, 430), QString("d%1.bmp").arg(i));
            QVERIFY2(area.contains(document->geometry()),
                qPrintable(QString("%1 in %2").arg(QDebug::toString(document->geometry()), QDebug::toString(area))));
        }
        // A preview smaller than the area lies inside it; one larger than the area shows its top-left.
        for (int i = 0; i < 3; ++i) {
            TMDIPreview* small = form->NewPreview("Result", *Pattern(200, 100));
            Settle();
            QVERIFY(area.contains(small->geometry()));
        }
        TMDIPreview* large = form->NewPreview("Result", *Pattern(900, 700));
        Settle();
        // A preview larger than the area sits at the area's origin, and its widget keeps the full
        // picture size rather than being shrunk.
        QCOMPARE(large->pos(), QPoint(0, 0));
        QCOMPARE(large->widget()->size(), QSize(900, 700));
    }

    void initColorTableRepaintsAtOnce()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        // Index 1 is the red anchor; the pair is selected before its data is changed.
        SelectPair(document, 1); // the red anchor
        KivPoint* red = document->Document().Pairs().FindPair(1);
        red->TwoColors = true;
        // The comma operator sets all three destination channels in one statement.
        red->DestR = 112, red->DestG = 128, red->DestB = 144; // slate
        document->findChild<QWidget*>("PaintBox2")->update();
        Settle();
        // List rows are 33 pixels tall, so (94, 49) lies in row 1, at the spot where the
        // destination swatch is drawn. The point is mapped to form coordinates because the grab
        // covers the whole top-level window.
        const QPoint destination = document->findChild<QWidget*>("PaintBox2")->mapTo(form.get(), QPoint(124 - 30, 33 + 16));
        QCOMPARE(OnScreen(form.get()).pixelColor(destination), QColor(112, 128, 144));
        form->Initcolortable1Click();
        // A single processEvents, not Settle, so the check only passes if the repaint follows the
        // command at once.
        QCoreApplication::processEvents();
        // The anchor is one flat red swatch again, on the screen and not only in the data.
        QCOMPARE(OnScreen(form.get()).pixelColor(destination), QColor(255, 0, 0));
    }

    void gammaEdits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("whileEditing"); // the stored value with the whole text typed
        QTest::addColumn<QString>("afterExit"); // stored and shown once the field is left
        QTest::addColumn<bool>("byEnter");
        // The field holds 0.50 when the edit begins.
        QTest::newRow("15: its prefix 1 is not kept") << "15" << "1.00" << "0.50" << false;
        QTest::newRow("15 and Enter") << "15" << "1.00" << "0.50" << true;
        QTest::newRow("3,7 in a dot locale") << "3,7" << "3.00" << "0.50" << false;
        // The stored value is rounded by the typed digits: 2.675 stores 2.68, even though the
        // nearest double lies just below 2.675.
        QTest::newRow("2.675 rounds up") << "2.675" << "2.68" << "2.675" << false;
        QTest::newRow("1.005 rounds up") << "1.005" << "1.01" << "1.005" << false;
        QTest::newRow("0.285 rounds up") << "0.285" << "0.29" << "0.285" << true;
        QTest::newRow("0.015 is 0.02") << "0.015" << "0.02" << "0.015" << false;
        // The rows show 0.02 and 9.99 accepted, and values rounding to 0.01 or 10.00 refused,
        // including every prefix of "0.011".
        QTest::newRow("0.011 would be 0.01") << "0.011" << "0.50" << "0.50" << false;
        QTest::newRow("9.999 would be 10.00") << "9.999" << "9.99" << "0.50" << false;
        QTest::newRow("9.995 would be 10.00") << "9.995" << "9.99" << "0.50" << true;
        QTest::newRow("9.994") << "9.994" << "9.99" << "9.994" << false;
    }
    void gammaEdits()
    {
        QFETCH(QString, typed);
        QFETCH(QString, whileEditing);
        QFETCH(QString, afterExit);
        QFETCH(bool, byEnter);
        // The C locale makes the dot the decimal separator, which the "3,7" row depends on.
        QLocale::setDefault(QLocale::c());
        TMDIChild* document = Open(Pattern(100, 80));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QLineEdit* edit = document->findChild<QLineEdit*>("EditGammaG");
        edit->setText("0.50");
        edit->setFocus(Qt::MouseFocusReason);
        QVERIFY(edit->hasFocus());
        // With all text selected, the first typed key replaces the old 0.50.
        edit->selectAll();
        QTest::keyClicks(edit, typed);
        QCOMPARE(document->GammaText(1), whileEditing);
        QCOMPARE(edit->text(), typed);
        if (byEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            document->findChild<QSlider*>("TrackBar1")->setFocus(Qt::TabFocusReason);
        // When the field keeps the typed text, the stored value is the rounded one seen while
        // editing; otherwise both revert. Example: "2.675" stays shown and stores "2.68", while
        // "15" shows and stores "0.50".
        const QString stored = afterExit == typed ? whileEditing : afterExit;
        QCOMPARE(document->GammaText(1), stored);
        QCOMPARE(edit->text(), afterExit);
        // The field at index 0 is untouched by editing the one at index 1 and keeps 1.00.
        QCOMPARE(document->GammaText(0), QString("1.00"));
    }

    void gammaEditSurvivesAMenu()
    {
        QLocale::setDefault(QLocale::c());
        TMDIChild* document = Open(Pattern(100, 80));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QLineEdit* edit = document->findChild<QLineEdit*>("EditGammaB");
        edit->setText("0.50");
        edit->setFocus(Qt::MouseFocusReason);
        edit->selectAll();
        QTest::keyClicks(edit, "15");
        // A menu or another window borrows the focus for a moment: the edit goes on. (Sent by hand: the
        // offscreen platform does not give the focus back when a popup closes.)
        for (Qt::FocusReason reason : { Qt::PopupFocusReason, Qt::ActiveWindowFocusReason }) {
            QFocusEvent out(QEvent::FocusOut, reason);
            QCoreApplication::sendEvent(edit, &out);
            QFocusEvent in(QEvent::FocusIn, reason);
            QCoreApplication::sendEvent(edit, &in);
        }
        // The borrowed focus does not end the edit: the text stays "15", and the stored value
        // stays 1.00 from the prefix "1".
        QCOMPARE(edit->text(), QString("15"));
        QCOMPARE(document->GammaText(2), QString("1.00"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        // Backspace and then 2 give "12", which is still refused, so the stored value stays at the
        // prefix's 1.00.
        QTest::keyClicks(edit, "2");
        QCOMPARE(document->GammaText(2), QString("1.00"));
        document->findChild<QSlider*>("TrackBar1")->setFocus(Qt::TabFocusReason);
        // Leaving with "12" refused puts both the text and the stored value back to 0.50.
        QCOMPARE(edit->text(), QString("0.50"));
        QCOMPARE(document->GammaText(2), QString("0.50"));
    }

    void saveAsksBeforeReplacing()
    {
        QTemporaryDir dir;
        TMDIChild* document = Open(Pattern(64, 48));
        const QString target = dir.filePath("photo.bmp");
        // A file with known bytes is already at the target, so any unwanted overwrite shows as
        // changed contents.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the original photo");
        old.close();

        // No: nothing is written and the file dialog comes back.
        QString question;
        // The handlers answer, in order, the modals the command opens: the file dialog, the
        // replace question, and the file dialog again after No.
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "photo.bmp"); },
                [&](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    QVERIFY(box);
                    question = box->text();
                    box->button(QMessageBox::No)->click();
                },
                [&](QWidget* modal) {
                    QVERIFY(qobject_cast<QFileDialog*>(modal));
                    static_cast<QDialog*>(modal)->reject();
                } });
        QVERIFY2(question.contains("photo.bmp") && question.contains("replace"), qPrintable(question));
        QCOMPARE(Contents(target), QByteArray("the original photo"));

        // The name completed with ".bmp" is the name asked about.
        WithModals([&] { form->Saveas1Click(); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "photo"); },
                [&](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    QVERIFY(box);
                    box->button(QMessageBox::Yes)->click();
                } });
        KivPicture written;
        // A width of 64 shows that the document was written over the old text.
        QCOMPARE(LoadPicture(written, target.toStdString()), int(KivLoadOk));
        QCOMPARE(written.Width(), 64);

        // A read-only file is not replaced, and the message says why.
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        const QByteArray before = Contents(target);
        QString warning;
        // The dialog path is called directly here, with the same sequence: file dialog, warning
        // box, then the file dialog again.
        WithModals([&] { SaveDocumentDialog(form.get(), document); },
            { [&](QWidget* modal) { ChooseAndAccept(modal, dir.path(), "photo.bmp"); },
                [&](QWidget* modal) {
                    auto* box = qobject_cast<QMessageBox*>(modal);
                    QVERIFY(box);
                    warning = box->text();
                    box->accept();
                },
                [&](QWidget* modal) {
                    QVERIFY(qobject_cast<QFileDialog*>(modal));
                    static_cast<QDialog*>(modal)->reject();
                } });
        QVERIFY2(warning.contains("read-only"), qPrintable(warning));
        QCOMPARE(Contents(target), before);
        // Also when written without the dialog.
        QString failure;
        // This QVERIFY returns from the lambda only; the message box it raises is still handled by
        // the listed handler.
        WithModals([&] { QVERIFY(!SaveDocumentReport(form.get(), written, target, false, 90)); },
            { [&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                failure = box->text();
                box->accept();
            } });
        QVERIFY2(failure.contains("read-only"), qPrintable(failure));
        QCOMPARE(Contents(target), before);
    }

    void progressNeverTakesTheFocus()
    {
        // The progress window is parented to the form before the document exists.
        TProgress progress(form.get());
        TMDIChild* document = Open(Pattern(100, 80));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        document->findChild<QLineEdit*>("EditGammaR")->setFocus(Qt::MouseFocusReason);
        QVERIFY(document->findChild<QLineEdit*>("EditGammaR")->hasFocus());
        {
            // The operation lives only inside this block; while it exists the progress window is
            // shown, and the checks after the block run once it has ended.
            KivProgress operation(100, "Rendering");
            Settle();
            QVERIFY(progress.isVisible());
            QCOMPARE(QApplication::activeWindow(), form.get());
            QTest::mouseClick(progress.ProgressBar1, Qt::LeftButton);
            // The clicks land on the bar and on the window's own corner at (2, 2); neither may
            // activate the progress window or move the focus off the gamma field.
            QTest::mouseClick(&progress, Qt::LeftButton, {}, QPoint(2, 2));
            Settle();
            QCOMPARE(QApplication::activeWindow(), form.get());
            QCOMPARE(QApplication::focusWidget(), document->findChild<QLineEdit*>("EditGammaR"));
        }
        Settle();
        QCOMPARE(QApplication::activeWindow(), form.get());
        QCOMPARE(QApplication::focusWidget(), document->findChild<QLineEdit*>("EditGammaR"));
        // The window flag tells the window system that this window never takes the focus.
        QVERIFY(progress.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    }

    void previewAndProgressMeasureTheMdiArea()
    {
        TProgress progress(form.get());
        // Levels of 1200 x 900: 800 x 600 (1), 600 x 450 (2). The area, less 100, takes 600 x 450 but not
        // 800 x 600; the whole main window would take 800 x 600.
        form->resize(1000, 700);
        Settle();
        const QSize area = form->Workspace()->viewport()->size();
        // These are the premises of the test: only measuring the area gives 600 x 450, while
        // measuring the whole main window would give 800 x 600.
        QVERIFY2(area.width() >= 900 && area.height() - 100 < 600 && area.height() - 100 >= 450 && form->height() - 100 >= 600,
            qPrintable(QDebug::toString(area)));
        Open(Pattern(1200, 900));
        form->Preview1Click();
        Settle();
        auto* preview = qobject_cast<TMDIPreview*>(form->Workspace()->activeSubWindow());
        QVERIFY(preview);
        // 600 x 450 is level 2, so the preview was sized by the area and not by the main window.
        QCOMPARE(preview->widget()->size(), QSize(600, 450));

        KivProgress operation(10, "Rendering");
        const QPoint areaTopLeft = form->Workspace()->viewport()->mapToGlobal(QPoint(0, 0));
        const QSize size = progress.frameGeometry().size();
        // The frame is centred in the viewport, with the halves rounded down by the shift.
        // Example: a viewport width of 980 and a frame width of 300 put the left edge 340 past the
        // area's left.
        QCOMPARE(progress.frameGeometry().topLeft(),
            areaTopLeft + QPoint((area.width() - size.width()) >> 1, (area.height() - size.height()) >> 1));
    }

    // A field's standard editing keys are its own while it has the focus; keys it does not use run the
    // commands.
    void aFieldKeepsItsEditingKeys()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QLineEdit* edit = document->findChild<QLineEdit*>("EditGammaG");
        edit->setFocus(Qt::MouseFocusReason);
        QVERIFY(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        // The form starts with five pairs, so the count is still five.
        QCOMPARE(document->Document().Pairs().Count, 5); // no Add color
        QCOMPARE(edit->selectedText(), KivGammaFieldText(1)); // selected all
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Backspace);
        // End and then Backspace remove the last character, showing that those keys edit the
        // field.
        QCOMPARE(edit->text(), KivGammaFieldText(1).chopped(1));
        // Ctrl+S is no key of a field: it arms the source pick (a pair is needed, so select one).
        SelectPair(document, 5 - 1);
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isChecked());
    }

    void openFailureSaysWhyInTheStatusBar()
    {
        QTemporaryDir dir;
        QImage indexed(16, 16, QImage::Format_Indexed8);
        indexed.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
        indexed.fill(1);
        QVERIFY(indexed.save(dir.filePath("grey.bmp"), "BMP"));
        QFile broken(dir.filePath("x.jpg"));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        // The file starts with the JPEG start-of-image marker, so it is handed to the JPEG
        // decoder, which then fails on the rest.
        broken.write("\xFF\xD8\xFF\xE0 not really a JPEG");
        broken.close();
        QFile text(dir.filePath("notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("hello");
        text.close();
        struct Case {
            QString file, message;
        };
        // gone.jpg is never created, and notes.txt has no picture content at all.
        for (const Case& c : { Case { "grey.bmp", "Cannot open grey.bmp: 4 bits per pixel (palette colors); only 24-bit BMP files open" },
                 // The decoder says what is wrong in its own words.
                 Case { "x.jpg", "Cannot open x.jpg: JPEG datastream contains no image" },
                 Case { "gone.jpg", "Cannot open gone.jpg: file not found" },
                 Case { "notes.txt", "Cannot open notes.txt: not a JPEG, BMP, PNG, TIFF, WebP, HEIC, AVIF, JPEG XL or Camera raw file" } }) {
            QVERIFY(!form->OpenPicture(dir.filePath(c.file)));
            QCOMPARE(form->statusBar()->currentMessage(), c.message);
            // A failure is reported only in the status bar; no modal box stays open.
            QVERIFY(!QApplication::activeModalWidget());
        }
        // None of the failed opens left a window behind.
        QVERIFY(form->Workspace()->subWindowList().isEmpty());
    }

    // A 16-bit picture stays 16-bit through open, render and save; a picture with alpha keeps it.
    void sixteenBitsFromOpenToSave()
    {
        QTemporaryDir dir;
        for (int channels : { 3, 4 }) {
            KivPictureMaster source(48, 32, channels, 16);
            for (int y = 0; y < 32; ++y)
                for (std::size_t i = 0; i < source.SamplesPerRow(); ++i)
                    source.Row(y)[i] = static_cast<std::uint16_t>(i * 2749 + y * 6007 + i * y);
            const QString input = dir.filePath(QString("deep%1.tif").arg(channels));
            // An empty 8-bit picture is passed along with the master, so the file is written from
            // the 16-bit master.
            SavePictureTiff(KivPicture(), &source, input.toStdString(), 16);
            QVERIFY(form->OpenPicture(input));
            Settle();
            auto* document = qobject_cast<TMDIChild*>(form->Workspace()->subWindowList().last());
            QVERIFY(document && document->Document().Master());
            QCOMPARE(document->Document().Master()->Depth(), 16);
            QCOMPARE(document->Document().Master()->Channels(), channels);
            // One two-color pair moves a color, so the render changes some samples.
            EditPairs(document, [&](KivPoints& pairs) {
                KivPoint* pair = pairs.AddPair();
                pair->SourceR = 120, pair->SourceG = 60, pair->SourceB = 30;
                pair->DestR = 140, pair->DestG = 50, pair->DestB = 35;
                pair->TwoColors = true;
            });
            form->Render2Click();
            Settle();
            // The render opens its result as a new document, the last subwindow.
            auto* result = qobject_cast<TMDIChild*>(form->Workspace()->subWindowList().last());
            QVERIFY(result && result != document && result->Document().Master());
            QCOMPARE(result->Document().Master()->Depth(), 16);
            // The window passes the master through the 16-bit render unchanged in size and alpha.
            int alphaKept = 0, changed = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 48; ++x) {
                    const std::uint16_t* in = source.Row(y) + x * channels;
                    const std::uint16_t* out = result->Document().Master()->Row(y) + x * channels;
                    // With three channels every pixel counts as kept, and the short-circuit means
                    // in[3] is never read.
                    alphaKept += channels == 3 || in[3] == out[3];
                    changed += in[0] != out[0];
                }
            QCOMPARE(alphaKept, 48 * 32);
            QVERIFY(changed > 0);
            const QString output = dir.filePath("result.tif");
            // The save takes the level-0 bitmap and the master, asking for TIFF at the master's
            // depth.
            SaveDocumentPicture(*result->Document().Pyramid()->Level(0).Bitmap, result->Document().Master().get(), output,
                { KivPictureFormatNamed("TIFF"), result->Document().Master()->Depth(), 90, {} });
            KivLoadedPicture back;
            QCOMPARE(LoadPicture(back, output.toStdString()), int(KivLoadOk));
            QCOMPARE(back.Master.Depth(), 16);
            bool same = back.Master.Channels() == channels;
            // The rows are compared only when the channel counts agree, and then sample by sample
            // across each row.
            for (int y = 0; y < 32 && same; ++y)
                same = std::equal(back.Master.Row(y), back.Master.Row(y) + back.Master.SamplesPerRow(),
                    result->Document().Master()->Row(y));
            QVERIFY(same);
        }
    }

    void scaleSliderRightIsLarger()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        QSlider* slider = document->findChild<QSlider*>("TrackBar1");
        auto* label = document->findChild<QLabel*>("ZoomLabel");
        QVERIFY(label);
        struct Case {
            int index;
            const char* zoom;
        };
        // Index 12 is 1:1; lower indices are larger zooms and higher ones smaller, from 64:1 at 0
        // to 1:64 at 24.
        for (const Case& c : { Case { 0, "64:1" }, Case { 4, "16:1" }, Case { 11, "3:2" }, Case { 12, "1:1" },
                 Case { 13, "2:3" }, Case { 16, "1:4" }, Case { 24, "1:64" } }) {
            slider->setValue(c.index);
            QCOMPARE(document->View()->ZoomIndex, c.index); // the position is the zoom index
            QCOMPARE(label->text(), QString(c.zoom));
        }
        // The label sits beside the slider.
        QVERIFY(label->isVisible());
        QCOMPARE(label->parentWidget(), slider->parentWidget());
        // Set by a click where the style does that (Fusion: the middle button): near the right end is a
        // large zoom, near the left end a small one.
        slider->setValue(12);
        QTest::mouseClick(slider, Qt::MiddleButton, {}, QPoint(slider->width() * 7 / 8, slider->height() / 2));
        // A middle click near the right end sets a low index, that is a large zoom, so the slider
        // runs inverted against its values.
        QVERIFY2(slider->value() < 6, qPrintable(QString::number(slider->value())));
        slider->setValue(12);
        QTest::mouseClick(slider, Qt::MiddleButton, {}, QPoint(slider->width() / 8, slider->height() / 2));
        QVERIFY(slider->value() > 18);
        // The arrow key to the right zooms in.
        slider->setValue(12);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Right);
        // Right lowers the value by one, from 12 to 11, which is 3:2.
        QCOMPARE(slider->value(), 11);
    }

    void pairListArrowIsVisible()
    {
        TMDIChild* document = Open(Pattern(100, 80));
        EditPairs(document, [](KivPoints& p) { p.AddPair(); }); // row 5: a two-color pair, selected
        EditPairs(document, [](KivPoints& p) { p.AddPair(); }); // row 6, selected; row 5 is not
        Settle();
        const QImage list = document->findChild<QWidget*>("PaintBox2")->grab().toImage();
        // The arrow's left edge follows from the list width of 124, less 28 and the arrow width
        // plus 2, halved, plus 5. Example: a 16-pixel arrow gives (124 - 28 - 18) / 2 = 39, and so
        // a left edge of 44.
        const int half = (124 - 28 - (document->PairArrow().width() + 2)) / 2;
        const int arrowLeft = half + 2 + 3;
        for (int row : { 5, 6 }) {
            // The background is sampled near the row's top-left corner, at (2, 33 * row + 2).
            const QColor background = list.pixelColor(2, 33 * row + 2);
            int visible = 0;
            for (int y = 0; y < document->PairArrow().height(); ++y)
                for (int x = 0; x < document->PairArrow().width(); ++x)
                    if (LuminanceDistance(list.pixelColor(arrowLeft + x, 33 * row + 6 + y), background) > 100)
                        ++visible;
            // At least 20 such pixels are needed both in the unselected row 5 and in the selected
            // row 6.
            QVERIFY2(visible >= 20, qPrintable(QString("row %1: %2 pixels").arg(row).arg(visible)));
        }
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order; the moc include
// is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestMainRoad)
#include "tst_mainroad.moc"

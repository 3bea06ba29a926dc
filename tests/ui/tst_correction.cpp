// File > Open correction..., Save correction... and Export LUT... of the main window.
#include <cstring>
#include <functional>
#include <memory>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QAbstractButton>
#include <QtTest>

#include "app/MainForm.h"
#include "document/KivCorrectionFile.h"
#include "engine/KivPoints.h"
#include "document/qt/ChildWin.h"
#include "UiTestUtil.h"
#include "engine/qt/GammaField.h"

namespace {

std::unique_ptr<KivPicture> Gray(int width = 40, int height = 30)
{
    auto picture = std::make_unique<KivPicture>(width, height);
    // Each row is one gray level, 100 + y, in all three channels. The default 30 rows span levels
    // 100 to 129.
    for (int y = 0; y < height; ++y)
        std::memset(picture->Row(y), 100 + y, 3 * width);
    return picture;
}

struct Fields {
    // Source and destination as red, green and blue.
    int s[3], d[3];
    bool two, fixed;
    // The defaulted comparison lets QCOMPARE check whole lists of pairs.
    bool operator==(const Fields&) const = default;
};

QList<Fields> FieldsOf(const KivPoints& points)
{
    QList<Fields> fields;
    // Keeps list order, so a reordered list does not compare equal.
    for (const KivPoint* p = points.Head(); p; p = p->Next)
        fields.append(
            { { p->SourceR, p->SourceG, p->SourceB }, { p->DestR, p->DestG, p->DestB }, p->TwoColors, p->Fixed });
    return fields;
}

void SetPair(KivPoint* p, int sr, int sg, int sb, int dr, int dg, int db, bool two = true)
{
    p->SourceR = sr;
    p->SourceG = sg;
    p->SourceB = sb;
    p->DestR = dr;
    p->DestG = dg;
    p->DestB = db;
    // Fixed is left alone, so it keeps whatever value the pair already had.
    p->TwoColors = two;
}

// Runs check on the modal widget that action opens; a second shot rejects a dialog the
// test failed to close so that nothing hangs.
void WithModal(const std::function<void()>& action, const std::function<void(QWidget*)>& check)
{
    bool seen = false;
    // A zero-delay timer fires inside the modal's own event loop, which action() starts. A failing
    // QVERIFY here only leaves the lambda, so seen is what tells the caller whether the check ran
    // at all.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        seen = true;
        check(modal);
    });
    // If the check never closes the dialog, rejecting it after five seconds lets action() return
    // instead of blocking the test.
    QTimer::singleShot(5000, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    action();
    // Fails when action() returned without ever opening a modal widget.
    QVERIFY(seen);
}

QString BoxText(QWidget* modal)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    // A fixed text in place of the box's text makes the caller's contains() check fail with a
    // readable message.
    if (!box)
        return "no message box";
    const QString text = box->text();
    // Clicking Ok closes the box so the modal call can return.
    box->button(QMessageBox::Ok)->click();
    return text;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so content checks on it fail.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCorrection : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->show();
    }
    void cleanup()
    {
        form.reset();
        // Deleting the closed windows before the next test keeps the next form from seeing them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void enabledWithACurrentDocument()
    {
        const QList<QAction*> actions = { Part<QAction>(*form, "Opencorrection1"), Part<QAction>(*form, "Savecorrection1"), Part<QAction>(*form, "ExportLUT1") };
        QCOMPARE(Part<QAction>(*form, "Opencorrection1")->text(), QString("Open correction..."));
        QCOMPARE(Part<QAction>(*form, "Savecorrection1")->text(), QString("Save correction..."));
        QCOMPARE(Part<QAction>(*form, "ExportLUT1")->text(), QString("Export LUT..."));
        for (QAction* action : actions)
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
        // Without a document the handlers do nothing, not even open a dialog.
        form->Opencorrection1Click();
        form->Savecorrection1Click();
        form->ExportLUT1Click();
        // Calling a handler directly with no document open must not open any dialog.
        QVERIFY(!QApplication::activeModalWidget());

        TMDIChild* document = form->NewDocument("a.bmp", Gray(), 0);
        for (QAction* action : actions)
            QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        // Selecting a pair leaves all three actions enabled.
        SelectPair(document, 2); // a selection leaves them on
        for (QAction* action : actions)
            QVERIFY(action->isEnabled());
        // Like every document command they end a pick mode, even when the dialog is cancelled.
        for (QAction* action : actions) {
            Part<QToolButton>(*form, "ToolButtonSour")->setChecked(true);
            // The dialog is cancelled each time; the pick mode must still be off afterwards.
            WithModal([&] { action->trigger(); }, [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
            QVERIFY2(!Part<QToolButton>(*form, "ToolButtonSour")->isChecked(), qPrintable(action->objectName()));
        }
        // The commands leave the selection where it was.
        QCOMPARE(document->Document().Pairs().Current, 2);
        document->close();
        // Closed windows go away only through deferred deletion, so this flush comes before
        // checking for a current document.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(!form->CurrentDocument());
        for (QAction* action : actions)
            QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
    }

    void savedCorrectionReopensTheSame()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("look.kiv");
        TMDIChild* a = form->NewDocument("a.bmp", Gray(), 0);
        EditPairs(a, [&](KivPoints& p) { SetPair(p.FindPair(0), 0, 0, 0, 12, 8, 4); }); // an anchor moved by a level setting
        EditPairs(a, [&](KivPoints& p) { SetPair(p.AddPair(), 200, 150, 120, 225, 160, 110); });
        EditPairs(a, [&](KivPoints& p) { SetPair(p.AddPair(), 90, 90, 90, 90, 90, 90, false); });
        // A blue source of -1 marks a pair that is not finished; it is written to the file as it
        // is.
        EditPairs(a, [&](KivPoints& p) { SetPair(p.AddPair(), 30, 40, -1, 50, 60, 70); }); // unfinished: saved as it is
        a->findChild<QLineEdit*>("EditGammaR")->setText(KivGammaFieldText(1.3L));
        a->findChild<QLineEdit*>("EditGammaG")->setText(KivGammaFieldText(0.8L));
        a->findChild<QLineEdit*>("EditGammaB")->setText(KivGammaFieldText(2.05L));
        QVERIFY(form->SaveCorrection(file));
        // The file holds the gammas as the fields show them.
        const KivCorrection saved = KivReadCorrectionFile(QFile::encodeName(file).toStdString());
        QCOMPARE(double(saved.Gammas[0]), 1.3);
        // The values read back equal the long double literals exactly, not only after rounding to
        // double.
        QVERIFY(saved.Gammas[0] == 1.3L && saved.Gammas[1] == 0.8L && saved.Gammas[2] == 2.05L);

        TMDIChild* b = form->NewDocument("b.bmp", Gray(), 0);
        EditPairs(b, [](KivPoints& p) { p.AddPair(); });
        SelectPair(b, 5);
        // b has a selected pair, so source picking is enabled before the file is opened.
        QVERIFY(Part<QToolButton>(*form, "ToolButtonSour")->isEnabled());
        QCOMPARE(form->CurrentDocument(), b);
        const QList<Fields> bBefore = FieldsOf(b->Document().Pairs());
        const QString bGammaB = b->findChild<QLineEdit*>("EditGammaB")->text();
        QVERIFY(form->OpenCorrection(file));
        QCOMPARE(FieldsOf(b->Document().Pairs()), FieldsOf(a->Document().Pairs()));
        // The opened pairs come with no selection.
        QCOMPARE(b->Document().Pairs().Current, -1);
        QVERIFY(!Part<QToolButton>(*form, "ToolButtonSour")->isEnabled()); // no selection, so no picking
        QCOMPARE(b->GammaText(0), a->GammaText(0));
        QCOMPARE(b->GammaText(1), a->GammaText(1));
        QCOMPARE(b->GammaText(2), a->GammaText(2));
        QCOMPARE(b->findChild<QLineEdit*>("EditGammaB")->text(), KivGammaFieldText(2.05L));
        // The list is sized for the new pairs.
        QCOMPARE(b->findChild<QWidget*>("PaintBox2")->height(), 33 * b->Document().Pairs().Count - 1);

        // Opening is one step to take back and to do again.
        QCoreApplication::processEvents();
        QCOMPARE(Part<QAction>(*form, "Undo1")->text(), QString("Undo open correction file"));
        Part<QAction>(*form, "Undo1")->trigger();
        // A single undo brings back both b's pairs and its blue gamma text.
        QCOMPARE(FieldsOf(b->Document().Pairs()), bBefore);
        QCOMPARE(b->findChild<QLineEdit*>("EditGammaB")->text(), bGammaB);
        Part<QAction>(*form, "Redo1")->trigger();
        QCOMPARE(FieldsOf(b->Document().Pairs()), FieldsOf(a->Document().Pairs()));
        QCOMPARE(b->findChild<QLineEdit*>("EditGammaB")->text(), KivGammaFieldText(2.05L));
    }

    void malformedFileChangesNothingAndNamesItsLine()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("bad.kiv");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("gamma 1 1 1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n"
                      "pair 1 2 3 4 5\n");
        }
        TMDIChild* document = form->NewDocument("a.bmp", Gray(), 0);
        EditPairs(document, [&](KivPoints& p) { SetPair(p.AddPair(), 10, 20, 30, 40, 50, 60); });
        document->findChild<QLineEdit*>("EditGammaR")->setText(KivGammaFieldText(1.5L));
        SelectPair(document, 5);
        const QList<Fields> before = FieldsOf(document->Document().Pairs());

        QString text;
        WithModal([&] { QVERIFY(!form->OpenCorrection(file)); }, [&](QWidget* modal) { text = BoxText(modal); });
        // The message carries the file name, the line number, and how many numbers were expected
        // and how many were found.
        QVERIFY2(text.contains("bad.kiv:7: expected 6 numbers after 'pair', got 5"), qPrintable(text));
        // After the failed open, the pairs, the selection and the red gamma are all as they were
        // before it.
        QCOMPARE(FieldsOf(document->Document().Pairs()), before);
        QCOMPARE(document->Document().Pairs().Current, 5);
        QCOMPARE(document->GammaText(0), KivGammaFieldText(1.5L));

        // A missing file and a gamma the fields cannot show are refused the same way.
        WithModal([&] { QVERIFY(!form->OpenCorrection(dir.filePath("none.kiv"))); },
            [&](QWidget* modal) { text = BoxText(modal); });
        // For a missing file, the message names the file that was asked for.
        QVERIFY2(text.contains("none.kiv"), qPrintable(text));
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // A green gamma of 9.999 cannot be shown in the fields, so the whole file is refused.
            out.write("gamma 1 9.999 1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n");
        }
        WithModal([&] { QVERIFY(!form->OpenCorrection(file)); }, [&](QWidget* modal) { text = BoxText(modal); });
        QVERIFY2(text.contains("9.999"), qPrintable(text));
        QCOMPARE(FieldsOf(document->Document().Pairs()), before);
        // The green gamma keeps its value of 1.
        QCOMPARE(document->GammaText(1), KivGammaFieldText(1));
    }

    // Export LUT from a render result, whose own pairs change nothing, offers the correction that made it.
    void exportFromAResultOffersItsCorrection()
    {
        QTemporaryDir dir;
        TMDIChild* source = form->NewDocument("a.bmp", Gray(), 0);
        EditPairs(source, [&](KivPoints& p) { SetPair(p.AddPair(), 100, 110, 120, 130, 110, 90); });
        // The source's LUT is exported first, as the reference that the result's export must
        // match.
        QVERIFY(form->ExportLut(dir.filePath("source.cube"), false, 17));
        form->SetCurrentDocument(source);
        form->Render2Click();
        Settle();
        TMDIChild* result = form->CurrentDocument();
        QVERIFY(result && result != source);
        QString asked;
        const auto answer = [&](const char* button) {
            // Returns a check that remembers the box's text and clicks the button whose label
            // matches, ignoring the & mnemonic markers.
            return [&asked, button](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                asked = box->text();
                for (QAbstractButton* b : box->buttons())
                    if (b->text().remove('&') == QString(button).remove('&')) {
                        b->click();
                        return;
                    }
            };
        };
        WithModals([&] { QVERIFY(!form->ExportLut(dir.filePath("cancelled.cube"), false, 17)); }, { answer("&Cancel") });
        QVERIFY(asked.contains("Export the correction that made it"));
        // Cancelling at the question writes no file.
        QVERIFY(!QFile::exists(dir.filePath("cancelled.cube")));
        WithModals([&] { QVERIFY(form->ExportLut(dir.filePath("result.cube"), false, 17)); },
            { answer("Export that correction") });
        // The same LUT as the source's, under the result's title.
        QByteArray fromSource = ReadAll(dir.filePath("source.cube"));
        QByteArray fromResult = ReadAll(dir.filePath("result.cube"));
        // The two files differ only in their title lines; the result's title adds " - 1" to the
        // source's name. Once both titles are removed, the contents must be byte for byte equal.
        fromSource.replace("TITLE \"a.bmp\"", "");
        fromResult.replace("TITLE \"a.bmp - 1\"", "");
        QCOMPARE(fromResult, fromSource);
    }

    void menuDialogsOpenAndSave()
    {
        QTemporaryDir dir;
        TMDIChild* document = form->NewDocument("a.bmp", Gray(), 0);
        EditPairs(document, [&](KivPoints& p) { SetPair(p.AddPair(), 100, 110, 120, 130, 110, 90); });
        WithModal([&] { Part<QAction>(*form, "Savecorrection1")->trigger(); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QString("Save correction"));
                dialog->setDirectory(dir.path());
                // Choosing the file name without a suffix still saves it as mine.kiv.
                dialog->selectFile("mine"); // the suffix comes by itself
                static_cast<QDialog*>(dialog)->accept();
            });
        QVERIFY(QFile::exists(dir.filePath("mine.kiv")));

        // Deleting pair 5 first means a restored pair can only come from reopening the file.
        EditPairs(document, [](KivPoints& p) { p.DeletePair(5); });
        WithModal([&] { Part<QAction>(*form, "Opencorrection1")->trigger(); },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                QVERIFY(dialog);
                QCOMPARE(dialog->windowTitle(), QString("Open correction"));
                QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
                dialog->setDirectory(dir.path());
                dialog->selectFile("mine.kiv");
                static_cast<QDialog*>(dialog)->accept();
            });
        QCOMPARE(document->Document().Pairs().Count, 6);
        // The reopened pair 5 has the destination blue of 90 that was saved.
        QCOMPARE(document->Document().Pairs().FindPair(5)->DestB, 90);
    }

    void exportLutByTheChosenFilter()
    {
        QTemporaryDir dir;
        TMDIChild* document = form->NewDocument("warm.bmp", Gray(), 0);
        EditPairs(document, [&](KivPoints& p) { SetPair(p.AddPair(), 100, 110, 120, 130, 110, 90); });
        auto exportAs = [&](const QString& name, int filter) {
            WithModal([&] { Part<QAction>(*form, "ExportLUT1")->trigger(); },
                [&](QWidget* modal) {
                    auto* dialog = qobject_cast<QFileDialog*>(modal);
                    QVERIFY(dialog);
                    QCOMPARE(dialog->windowTitle(), QString("Export LUT"));
                    QCOMPARE(dialog->nameFilters().size(), 4);
                    dialog->setDirectory(dir.path());
                    // As a user picks the file type: from the list, by the keyboard.
                    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
                    QVERIFY(types);
                    types->setFocus();
                    // Presses Down from the combo box's current entry until the wanted filter is
                    // selected.
                    for (int i = types->currentIndex(); i < filter; ++i)
                        QTest::keyClick(types, Qt::Key_Down);
                    QCOMPARE(dialog->selectedNameFilter(), dialog->nameFilters().at(filter));
                    dialog->selectFile(name);
                    static_cast<QDialog*>(dialog)->accept();
                });
        };
        exportAs("first", 0);
        // Filter 0 gives a .cube file with 33 points per side.
        QVERIFY(ReadAll(dir.filePath("first.cube")).contains("\nLUT_3D_SIZE 33\n")); // the suffix follows the filter
        QVERIFY(ReadAll(dir.filePath("first.cube")).contains("TITLE \"warm.bmp\"\n"));
        exportAs("small.cube", 1);
        QVERIFY(ReadAll(dir.filePath("small.cube")).contains("\nLUT_3D_SIZE 17\n"));
        // Filter 3 writes a PNG, so "hald" becomes hald.png.
        exportAs("hald", 3);
        const QByteArray png = ReadAll(dir.filePath("hald.png"));
        QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
        // After the 8-byte PNG signature and the IHDR chunk's length and type, byte 16 starts its
        // width and height as 4-byte big-endian values, then the bit depth and colour type. Here
        // that is 0x200 = 512, 512, depth 16 and type 2.
        QCOMPARE(png.mid(16, 10), QByteArray("\0\0\x02\0\0\0\x02\0\x10\x02", 10)); // 512 x 512, 16-bit RGB

        // The document is untouched, and the export's fit is not Last render's.
        QCOMPARE(document->Document().Pairs().Count, 6);
        // Exporting does not set the fit that Last render uses.
        QVERIFY(!form->LastRenderFit());
    }

    void exportFailureIsTheRenderErrorAndWritesNothing()
    {
        QTemporaryDir dir;
        TMDIChild* document = form->NewDocument("a.bmp", Gray(), 0);
        // Pair 6's black source repeats pair 1's, which is why the error names pairs 1 and 6.
        EditPairs(document, [&](KivPoints& p) { SetPair(p.AddPair(), 0, 0, 0, 255, 255, 255); }); // black twice: no fit
        QString text;
        WithModal([&] { QVERIFY(!form->ExportLut(dir.filePath("x.cube"), false, 33)); },
            [&](QWidget* modal) {
                QCOMPARE(qobject_cast<QMessageBox*>(modal)->icon(), QMessageBox::Critical);
                text = BoxText(modal);
            });
        QCOMPARE(text,
            QString("Error during rendering. Try to change some colors\n"
                    "Pairs 1 and 6 have the same source color (0, 0, 0)."));
        // Hidden files are included, so not even a hidden temporary file may be left behind.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // A folder that does not exist: the writer's message.
        EditPairs(document, [](KivPoints& p) { p.DeletePair(5); });
        WithModal([&] { QVERIFY(!form->ExportLut(dir.filePath("no/x.png"), true, 0)); },
            [&](QWidget* modal) { text = BoxText(modal); });
        QVERIFY2(text.contains("no/x.png"), qPrintable(text));
    }

private:
    std::unique_ptr<TMainForm> form;
};

QTEST_MAIN(TestCorrection)
#include "tst_correction.moc"

// The recovery set of the window program: what the file holds after each kind of change, and a run
// that ends without a clean exit, restored by the next one.
#include <memory>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>

#include "UiTestUtil.h"
#include "app/Application.h"
#include "app/Desktop.h"
#include "app/MainForm.h"
#include "app/RecoveryKeeper.h"
#include "document/qt/ChildWin.h"
#include "document/qt/ImageShow.h"
#include "engine/KivPoints.h"
#include "picture/KivPictureBitmap.h"
#include "picture/KivPictureFile.h"

namespace {

// Smooth ramps: every render of them differs from the picture.
QString WritePicture(const QTemporaryDir& dir, const QString& name, int width, int height, int seed)
{
    // Fills every pixel with three bytes that ramp smoothly with x and y, with seed shifting the
    // first and third bytes so that pictures of the same size but another seed differ; e.g. width
    // 60, x 59, seed 3 gives (59*255/60 + 120) % 256 = (250 + 120) % 256 = 114 for the first byte.
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Three bytes per pixel, and each row is reached through Row(y) rather than by offset
            // from the first row.
            std::uint8_t* p = picture.Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>((x * 255 / width + seed * 40) % 256);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            // With seed 1 at x = y = 0 this is 0 + 60 + 20 = 80.
            p[2] = static_cast<std::uint8_t>((x + y) * 127 / (width + height) + 60 + seed * 20);
        }
    // The returned path is the one later compared against the path recorded in the set and named
    // in restore messages.
    const QString path = dir.filePath(name);
    SavePictureBmp(picture, QFile::encodeName(path).toStdString());
    return path;
}

// Appends one pair with the given source and destination values through EditPairs; the written set
// then shows it as the last entry of the document's pairs.
void AddPair(TMDIChild* document, int sr, int sg, int sb, int dr, int dg, int db)
{
    EditPairs(document, [&](KivPoints& pairs) {
        KivPoint* pair = pairs.AddPair();
        pair->SourceR = sr, pair->SourceG = sg, pair->SourceB = sb;
        pair->DestR = dr, pair->DestG = dg, pair->DestB = db;
    }, "add color");
    SelectPair(document, -1); // else the document stays current for picking into it
}

// Null when no window is active or when the active one is not a TMDIChild, since qobject_cast
// returns null then.
TMDIChild* Active(const TMainForm& form) { return qobject_cast<TMDIChild*>(form.Workspace()->activeSubWindow()); }

// Level 0 of the document's pyramid; the tests compare this bitmap before a crash and after a
// restore.
const KivPicture& PixelsOf(const TMDIChild* document) { return *document->Document().Pyramid()->Level(0).Bitmap; }

// Sizes first, then each row's first 3 * width bytes with memcmp, so only those bytes of a row
// take part in the comparison.
bool SamePixels(const KivPicture& a, const KivPicture& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Row(y), b.Row(y), 3 * static_cast<std::size_t>(a.Width())) != 0)
            return false;
    return true;
}

// A document's pairs as literal rows, gammas as shown.
QStringList Rows(const TMDIChild* document)
{
    QStringList rows;
    // Walks the pair list from Head through Next, one row of seven numbers per pair with TwoColors
    // last; since the result is compared as a list, a restore that reorders the pairs fails.
    for (const KivPoint* p = document->Document().Pairs().Head(); p; p = p->Next)
        rows << QString("%1 %2 %3 %4 %5 %6 %7")
                    .arg(p->SourceR).arg(p->SourceG).arg(p->SourceB).arg(p->DestR).arg(p->DestG).arg(p->DestB)
                    .arg(p->TwoColors);
    // The gammas come last as the text the fields show, so a restored gamma must read the same to
    // the user, not merely be close in value.
    rows << document->GammaText(0) + " " + document->GammaText(1) + " " + document->GammaText(2);
    return rows;
}

// The box's button with the given text, clicked.
std::function<void(QWidget*)> Click(const QString& button, QString* text = nullptr)
{
    // A handler for WithModals: it reads the box's text, then clicks the button whose label
    // matches.
    return [button, text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Inside this void lambda a failed QVERIFY only leaves the handler early, with the failure
        // recorded.
        QVERIFY(box);
        if (text)
            *text = box->text() + "\n" + box->informativeText();
        for (QAbstractButton* b : box->buttons())
            if (QString(b->text()).remove('&') == button) {
                b->click();
                return;
            }
        // Reached only when no button matched, so a box without the expected choice fails the test
        // instead of being left open.
        QFAIL(qPrintable("no button " + button));
    };
}

} // namespace

// Each test gets a fresh state folder from init, and Start builds a form, a desktop and a recovery
// keeper over it. Crash drops the form without CleanEnd, so the set on disk stays behind as after
// a killed process. The next Start then plays the following run, whose keeper finds that set and
// offers it. Written reads back whatever the keeper last flushed.
class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A new folder per test, so sets left behind by one test are never offered in the next.
        state = std::make_unique<QTemporaryDir>();
        // encodeName gives the path in the file system's encoding, matching the std::string paths
        // the keeper works with.
        root = QFile::encodeName(state->filePath("kivcolor")).toStdString();
        Start();
    }
    void cleanup()
    {
        form.reset();
        Settle();
        // Settings live under "KivColor"/"KivColor" and are cleared so that no test sees
        // another's; main has already pointed them at a temporary folder.
        QSettings("KivColor", "KivColor").clear();
    }

    // Opens, edits, renders, moves and closes documents, reading the set back through Written
    // after each kind of change.
    void theFileFollowsEachKindOfChange()
    {
        const QString a = WritePicture(files, "a.bmp", 60, 40, 1);
        const QString b = WritePicture(files, "b.bmp", 50, 30, 2);
        struct stat st;
        // The recorded size and modification time must match what stat reports for the file.
        QCOMPARE(stat(QFile::encodeName(a).constData(), &st), 0);
        KivRecoverySession s;

        QVERIFY(form->OpenPicture(a));
        s = Written();
        QCOMPARE(int(s.Documents.size()), 1);
        QCOMPARE(QString::fromStdString(s.Documents[0].File.Path), QFileInfo(a).absoluteFilePath());
        QCOMPARE(s.Documents[0].File.Size, static_cast<long long>(st.st_size));
        // Seconds and nanoseconds folded into one count, e.g. 1000 s and 5 ns give 1000000000005.
        QCOMPARE(s.Documents[0].File.ModifiedNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
        QCOMPARE(s.Documents[0].Name, std::string("a.bmp"));
        // A freshly opened picture is recorded with five pairs, so the pair added below is the
        // sixth, at index 5.
        QCOMPARE(int(s.Documents[0].Current.Pairs.size()), 5);
        TMDIChild* docA = Active(*form);

        QVERIFY(form->OpenPicture(b));
        TMDIChild* docB = Active(*form);
        s = Written();
        QCOMPARE(int(s.Documents.size()), 2);
        // The picture opened last, b, is recorded as the active one.
        QCOMPARE(s.Active, s.Documents[1].Id);

        // A pair.
        AddPair(docA, 200, 100, 50, 180, 110, 70);
        s = Written();
        QCOMPARE(int(s.Documents[0].Current.Pairs.size()), 6);
        const KivCorrectionPair& pair = s.Documents[0].Current.Pairs[5];
        QCOMPARE(QList<int>({ pair.Source[0], pair.Source[1], pair.Source[2], pair.Dest[0], pair.Dest[1], pair.Dest[2] }),
            QList<int>({ 200, 100, 50, 180, 110, 70 }));

        // A gamma, typed.
        docA->findChild<QLineEdit*>("EditGammaG")->setText(QLocale().toString(1.25, 'f', 2));
        s = Written();
        QCOMPARE(s.Documents[0].Current.Gammas[1], 1.25L);

        // Active window, then a render of it.
        form->Workspace()->setActiveSubWindow(docA);
        Settle();
        QCOMPARE(Written().Active, s.Documents[0].Id);
        form->Render2Click();
        Settle();
        TMDIChild* result = Active(*form);
        QVERIFY(result != docA && result != docB);
        s = Written();
        QCOMPARE(int(s.Documents.size()), 3);
        // The result is the third entry: it points at a through Source, is generation 1, and Made
        // holds the correction as it was at render time.
        const KivRecoveryDocument& r = s.Documents[2];
        QCOMPARE(r.Source, s.Documents[0].Id);
        QCOMPARE(r.Generation, 1);
        QCOMPARE(r.Bits, 8);
        QCOMPARE(int(r.Made.Pairs.size()), 6);
        QCOMPARE(r.Made.Gammas[1], 1.25L);
        QCOMPARE(s.Active, r.Id);

        // The window's place and zoom.
        docB->setGeometry(30, 40, 420, 330);
        docB->findChild<QSlider*>("TrackBar1")->setValue(9);
        s = Written();
        const KivRecoveryWindow& w = s.Documents[1].Window;
        QCOMPARE(QList<int>({ w.X, w.Y, w.Width, w.Height, w.Zoom }), QList<int>({ 30, 40, 420, 330, 9 }));

        // The source closes: kept, closed, while its result is open.
        const int idA = s.Documents[0].Id;
        // Deleting the window closes the document; its entry stays, marked not open, because the
        // result refers to it through Source.
        delete docA;
        Settle();
        s = Written();
        QCOMPARE(int(s.Documents.size()), 3);
        QVERIFY(!s.Find(idA)->Open);
        // The result closes too: the source has no reason to stay.
        delete result;
        Settle();
        s = Written();
        // With the result gone, both it and a leave the set, and only b remains.
        QCOMPARE(int(s.Documents.size()), 1);
        QCOMPARE(s.Documents[0].Name, std::string("b.bmp"));

        // A clean end leaves nothing.
        const std::string folder = keeper->FilePath().substr(0, keeper->FilePath().rfind('/'));
        keeper->CleanEnd();
        QVERIFY(!QFileInfo::exists(QFile::decodeName(folder.c_str())));
    }

    // Builds four documents, a, b, a result r1 of a and a result r2 of r1, crashes, and checks
    // that the next run brings all four back as they were.
    void aRunKilledIsRestoredByTheNext()
    {
        const QString a = WritePicture(files, "a.bmp", 64, 48, 1);
        const QString b = WritePicture(files, "b.bmp", 48, 40, 2);
        QVERIFY(form->OpenPicture(a));
        TMDIChild* docA = Active(*form);
        AddPair(docA, 200, 100, 50, 230, 90, 40);
        docA->findChild<QLineEdit*>("EditGammaB")->setText(QLocale().toString(1.1, 'f', 2));
        QVERIFY(form->OpenPicture(b));
        TMDIChild* docB = Active(*form);
        AddPair(docB, 40, 60, 90, 30, 70, 120);
        form->Workspace()->setActiveSubWindow(docA);
        Settle();
        form->Render2Click(); // a - 1
        Settle();
        TMDIChild* r1 = Active(*form);
        AddPair(r1, 120, 120, 120, 140, 120, 100);
        form->Render2Click(); // a - 2, a result of a result
        Settle();
        TMDIChild* r2 = Active(*form);
        QCOMPARE(r2->Document().Generation(), 2);
        AddPair(docA, 10, 200, 30, 20, 190, 40); // after the render: the result stays as it was made
        docB->setGeometry(20, 30, 300, 250);
        docB->findChild<QSlider*>("TrackBar1")->setValue(10);
        // r1 saved: it comes back under its file's name.
        const QString saved = files.filePath("saved - 1.bmp");
        SavePictureBmp(PixelsOf(r1), QFile::encodeName(saved).toStdString());
        form->AnnounceDocumentSaved(r1, saved);
        QCOMPARE(r1->windowTitle(), QString("saved - 1.bmp"));
        // b is active at the crash, which is checked after the restore.
        form->Workspace()->setActiveSubWindow(docB);
        Settle();

        // Snapshots keyed by window title; the four titles are all different, so each restored
        // window can be matched to its own.
        QMap<QString, QStringList> rows;
        QMap<QString, KivPicture> pixels;
        for (TMDIChild* d : { docA, docB, r1, r2 }) {
            rows[d->windowTitle()] = Rows(d);
            pixels[d->windowTitle()] = PixelsOf(d);
        }
        // Flushes, so the file on disk holds the latest state before the crash.
        Written();
        Crash();
        Start();

        QString question;
        int restored = 0;
        // The first box answered with Restore; its text is kept to check what the question listed.
        WithModals([&] { restored = keeper->OfferRestore(); }, { Click("Restore", &question) });
        QCOMPARE(restored, 4);
        QVERIFY(question.startsWith("Restore the documents of your last session?"));
        QVERIFY(question.contains(QFileInfo(a).absoluteFilePath()));
        QVERIFY(question.contains("a.bmp - 2"));
        QVERIFY(question.contains("saved - 1.bmp"));
        QCOMPARE(form->Workspace()->subWindowList().size(), 4);
        // Each restored window must match its snapshot in rows and pixels and start with no undo
        // history; results must also have their original back.
        for (QMdiSubWindow* window : form->Workspace()->subWindowList()) {
            auto* d = qobject_cast<TMDIChild*>(window);
            QVERIFY(d && rows.contains(d->windowTitle()));
            QCOMPARE(Rows(d), rows[d->windowTitle()]);
            QVERIFY2(SamePixels(PixelsOf(d), pixels[d->windowTitle()]), qPrintable(d->windowTitle()));
            QVERIFY(!d->Document().History().CanUndo());
            if (d->Document().Generation() > 0)
                QVERIFY(d->HasOriginal());
        }
        // The window active at the crash is active again, with its place and zoom.
        TMDIChild* back = Active(*form);
        QVERIFY(back);
        QCOMPARE(back->windowTitle(), QString("b.bmp"));
        QCOMPARE(back->geometry(), QRect(20, 30, 300, 250));
        QCOMPARE(back->findChild<QSlider*>("TrackBar1")->value(), 10);
        // The set it came from is gone, and this run keeps the restored documents in its own.
        QCOMPARE(int(Written().Documents.size()), 4);
        Crash();
        Start();
        const std::string folder = keeper->FilePath().substr(0, keeper->FilePath().rfind('/'));
        std::vector<KivStaleRecovery> sets = KivClaimStaleRecoveries(root, folder);
        QCOMPARE(int(sets.size()), 1);
    }

    // Not only at the keeper's next look: a run killed right after an Open or a render keeps what they made.
    void aDocumentIsKeptAsSoonAsTheWorkThatMadeItEnds()
    {
        const QString a = WritePicture(files, "a.bmp", 40, 30, 1);
        QVERIFY(form->OpenPicture(a));
        // No Written, so no explicit flush before the crash: the set must already hold the opened
        // picture.
        Settle();
        Crash();
        Start();
        int restored = 0;
        WithModals([&] { restored = keeper->OfferRestore(); }, { Click("Restore") });
        QCOMPARE(restored, 1);
        QCOMPARE(Active(*form)->windowTitle(), QString("a.bmp"));

        AddPair(Active(*form), 200, 100, 50, 180, 110, 70);
        // Again no flush: the render alone must have written its result, so two documents come
        // back with the result active.
        form->Render2Click();
        Settle();
        Crash();
        Start();
        WithModals([&] { restored = keeper->OfferRestore(); }, { Click("Restore") });
        QCOMPARE(restored, 2);
        QCOMPARE(Active(*form)->windowTitle(), QString("a.bmp - 1"));
    }

    // Last render goes on with the last correction of the restored session.
    void lastRenderGoesOnAfterARestore()
    {
        // a is rendered with an added pair and gamma G 1.3, then Last render applies that
        // correction to b, giving "b.bmp - 1"; its pixels are kept for the comparison after the
        // restore.
        QVERIFY(form->OpenPicture(WritePicture(files, "a.bmp", 40, 30, 1)));
        AddPair(Active(*form), 200, 100, 50, 180, 110, 70);
        Active(*form)->findChild<QLineEdit*>("EditGammaG")->setText(QLocale().toString(1.3, 'f', 2));
        form->Render2Click();
        QVERIFY(form->OpenPicture(WritePicture(files, "b.bmp", 36, 28, 2)));
        Settle();
        form->Lastrender1Click();
        Settle();
        QCOMPARE(Active(*form)->windowTitle(), QString("b.bmp - 1"));
        const KivPicture expected = PixelsOf(Active(*form));
        Crash();
        Start();
        int restored = 0;
        WithModals([&] { restored = keeper->OfferRestore(); }, { Click("Restore") });
        QCOMPARE(restored, 4);
        // Activates b by its subwindow's title, since the restore leaves another window active.
        for (QMdiSubWindow* window : form->Workspace()->subWindowList())
            if (window->windowTitle() == "b.bmp")
                form->Workspace()->setActiveSubWindow(window);
        Settle();
        QCOMPARE(Active(*form)->windowTitle(), QString("b.bmp"));
        form->Lastrender1Click();
        Settle();
        QCOMPARE(form->Workspace()->subWindowList().size(), 5);
        QCOMPARE(Active(*form)->windowTitle(), QString("b.bmp - 2")); // beside the restored "b.bmp - 1"
        // The same pixels as before the crash, so the last correction itself came back with the
        // restore.
        QVERIFY(SamePixels(PixelsOf(Active(*form)), expected));
    }

    void aChangedPictureIsNamedAndTheRestRestored()
    {
        const QString a = WritePicture(files, "a.bmp", 40, 30, 1);
        const QString b = WritePicture(files, "b.bmp", 40, 30, 2);
        QVERIFY(form->OpenPicture(a));
        form->Render2Click();
        Settle();
        QVERIFY(form->OpenPicture(b));
        Written();
        Crash();
        // Seed 3 rewrites a with other pixels at the same size, so the size recorded in the set
        // still matches.
        WritePicture(files, "a.bmp", 40, 30, 3); // same size, other pixels, a new time
        // Access time left as it is, modification time set to 12345 s, so the recorded time
        // differs even if the rewrite fell within the same timestamp.
        struct timespec times[2] = { { 0, UTIME_OMIT }, { 12345, 0 } };
        QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
        Start();
        QString problems;
        // After Restore, a second box lists the problems and is closed with OK; only b opens,
        // since a changed and its result can only be made from a.
        WithModals([&] { keeper->OfferRestore(); }, { Click("Restore"), Click("OK", &problems) });
        QCOMPARE(form->Workspace()->subWindowList().size(), 1);
        QCOMPARE(Active(*form)->windowTitle(), QString("b.bmp"));
        QVERIFY2(problems.contains("a.bmp: " + QFileInfo(a).absoluteFilePath() + " has changed since it was opened"),
            qPrintable(problems));
        QVERIFY2(problems.contains("a.bmp - 1: its source could not be made again"), qPrintable(problems));
    }

    // A damaged set is said where it can be read whole, and kept aside, never deleted.
    void aDamagedSetIsKeptAsideAndSaidInABox()
    {
        // Truncating the set file to half its size leaves it without its closing line.
        const std::string path = CrashWithOnePicture();
        QVERIFY(!path.empty());
        QFile file(QFile::decodeName(path.c_str()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.resize(file.size() / 2);
        file.seek(0);
        // The damaged bytes, kept to prove that the set put aside is byte for byte the same.
        const QByteArray damaged = file.readAll();
        file.close();
        Start();
        QString text;
        int restored = -1;
        // Only an OK box appears, no Restore question, and nothing is restored.
        WithModals([&] { restored = keeper->OfferRestore(); }, { Click("OK", &text) });
        QCOMPARE(restored, 0);
        const std::string folder = path.substr(0, path.rfind('/'));
        // The set folder is renamed under root with a "damaged-" prefix, e.g. a file R/123/session
        // gives the kept folder R/damaged-123.
        const std::string kept = root + "/damaged-" + folder.substr(folder.rfind('/') + 1);
        QVERIFY2(text.contains(QString::fromStdString(path) + ": cut short (no closing line); kept as "
                     + QString::fromStdString(kept)),
            qPrintable(text));
        QFile keptFile(QString::fromStdString(kept + "/session"));
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), damaged);
        QCOMPARE(keeper->OfferRestore(), 0); // no box: it would hang here; the kept set is not offered
    }

    // Hundreds of left-over sets: the question lists a few documents and counts the rest, so that it
    // fits on the screen; Discard takes them all, also those not yet claimed.
    void manyLeftOverSetsMakeAQuestionThatFits()
    {
        const std::string path = CrashWithOnePicture();
        QVERIFY(!path.empty());
        QFile set(QFile::decodeName(path.c_str()));
        QVERIFY(set.open(QIODevice::ReadOnly));
        const QByteArray text = set.readAll();
        // 200 copies of one real set, each in its own folder under root with a lock file beside
        // its session.
        const int sets = 200;
        for (int i = 0; i < sets; ++i) {
            const QString folder = QString::fromStdString(root) + "/" + QString::number(2000000 + i);
            QVERIFY(QDir().mkpath(folder));
            QFile lock(folder + "/lock");
            QVERIFY(lock.open(QIODevice::WriteOnly));
            QFile session(folder + "/session");
            QVERIFY(session.open(QIODevice::WriteOnly));
            session.write(text);
        }
        Start();
        QString question;
        int height = 0;
        // Reads the box's preferred height before clicking Later, which closes it.
        const auto later = [&](QWidget* modal) {
            height = modal->sizeHint().height();
            Click("Later", &question)(modal);
        };
        WithModals([&] { keeper->OfferRestore(); }, { later });
        // Below 800, the height Start gives the main form.
        QVERIFY2(height < 800, qPrintable(QString::number(height)));
        // Each claimed set holds one a.bmp document; 12 are listed by title and file and the
        // others of the claimed sets are counted.
        QVERIFY2(question.contains(QString("and %1 more documents").arg(int(KivMostClaimedSets) - 12)), qPrintable(question));
        // The 200 copies plus the crashed run's own make 201 sets, of which at most
        // KivMostClaimedSets are claimed at once; the rest are announced for a later start.
        QVERIFY2(question.contains(QString("%1 more left-over sessions will be offered at a later start.")
                                       .arg(sets + 1 - int(KivMostClaimedSets))),
            qPrintable(question));
        QCOMPARE(question.count("a.bmp  ("), 12); // the listed documents, title and file
        Crash();
        Start();
        // Discard in a later run removes every left-over set, claimed or not.
        WithModals([&] { keeper->OfferRestore(); }, { Click("Discard") });
        const QStringList left = QDir(QString::fromStdString(root)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Only the folder of the run that just started remains.
        QCOMPARE(left.size(), 1); // this run's own set
        QCOMPARE(keeper->OfferRestore(), 0);
    }

    void twoRunsKeepTheirSetsApart()
    {
        QVERIFY(form->OpenPicture(WritePicture(files, "a.bmp", 40, 30, 1)));
        Written();
        // A second run beside this live one: nothing to offer, and its own file.
        auto other = std::make_unique<TMainForm>();
        // A second keeper over the same root while the first run is alive: the live run's set must
        // not be offered, and the second gets a file of its own.
        auto* otherKeeper = new KivRecoveryKeeper(*other, root);
        QCOMPARE(otherKeeper->OfferRestore(), 0);
        QVERIFY(otherKeeper->FilePath() != keeper->FilePath());
        other.reset();
        // The other run ended cleanly or not: this one's set stays as it was.
        QCOMPARE(int(Written().Documents.size()), 1);
    }

    void laterKeepsTheSetAndDiscardDropsIt()
    {
        QVERIFY(form->OpenPicture(WritePicture(files, "a.bmp", 40, 30, 1)));
        Written();
        Crash();
        Start();
        WithModals([&] { keeper->OfferRestore(); }, { Click("Later") });
        // Later opens nothing and leaves the set on disk, so the next start offers it again.
        QCOMPARE(form->Workspace()->subWindowList().size(), 0);
        Crash();
        Start();
        WithModals([&] { keeper->OfferRestore(); }, { Click("Later") }); // offered again, as it stayed
        Crash();
        Start();
        WithModals([&] { keeper->OfferRestore(); }, { Click("Discard") });
        Crash();
        Start();
        // After Discard, the next run has nothing to offer and shows no box.
        QCOMPARE(keeper->OfferRestore(), 0);
    }

private:
    // The keeper is made over the form and root; a keeper that is not Active fails the test at
    // once.
    void Start()
    {
        form = std::make_unique<TMainForm>();
        desktop = new KivDesktop(*form);
        keeper = new KivRecoveryKeeper(*form, root);
        QVERIFY(keeper->Active());
        // 1000 x 800, the size the question box height is measured against.
        form->resize(1000, 800);
        form->show();
    }
    // A run with one picture open, ended by a crash: its set's file, empty when the picture did not open.
    std::string CrashWithOnePicture()
    {
        // The set's file path is taken before the crash, while the keeper is still alive.
        if (!form->OpenPicture(WritePicture(files, "a.bmp", 40, 30, 1)))
            return {};
        Written();
        const std::string path = keeper->FilePath();
        Crash();
        return path;
    }
    // As kill -9 leaves it: the set unremoved (its lock goes with the process).
    void Crash()
    {
        // Unlike the end of theFileFollowsEachKindOfChange, CleanEnd is not called, so the set
        // folder stays on disk.
        form.reset();
        Settle();
    }
    // Settles, flushes, then parses the set file; a failed flush, which Flush reports by a
    // non-empty result, or an unreadable file gives an empty session, so the counts checked after
    // it fail.
    KivRecoverySession Written()
    {
        Settle();
        if (!keeper->Flush().empty())
            return {};
        QFile file(QFile::decodeName(keeper->FilePath().c_str()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = file.readAll();
        return KivParseRecovery(std::string_view(text.constData(), text.size()), "session");
    }

    // files lives as long as the test object, so each test writes its pictures into the same
    // folder, over a.bmp and b.bmp; state is renewed for each test.
    QTemporaryDir files;
    std::unique_ptr<QTemporaryDir> state;
    std::string root;
    std::unique_ptr<TMainForm> form;
    // desktop and keeper are made anew by each Start, over the form of that run.
    KivDesktop* desktop = nullptr;
    KivRecoveryKeeper* keeper = nullptr;
};

int main(int argc, char** argv)
{
    // Settings go to a folder of the tests' own, never the user's.
    QTemporaryDir config;
    // Set before the application object is built, so the settings of every test go under config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    KivApplication app(argc, argv);
    TestRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recovery.moc"

// The window program with a camera JPEG: upright on open, shown through its profile, the
// metadata kept by Save (unless stripped there) and by render results, dropped metadata named.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMdiArea>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "../core/MetaTestUtil.h"
#include "UiTestUtil.h"
#include "app/MainForm.h"
#include "colorspace/qt/Color.h"
#include "levels/qt/Hyst.h"
#include "document/qt/ChildWin.h"
#include "document/qt/Save.h"
#include "document/KivRecipe.h"
#include "engine/KivGamma.h"
#include "picture/KivPictureFile.h"

namespace {

// Builds a 3-byte-per-pixel test picture whose channels follow the column and row, so any crop,
// rotation or colour change shows up in the bytes. At width 60 the first byte runs from 40 to 40 +
// 3 * 59 = 217 and the last from 200 down to 200 - 2 * 59 = 82, so no value wraps.
KivPicture Photo(int width, int height)
{
    KivPicture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.Row(y) + 3 * x;
            // The bytes are in the BGR order that ToSrgb reads, so p[0] is blue and p[2] is red.
            p[0] = static_cast<std::uint8_t>(40 + 3 * x);
            p[1] = static_cast<std::uint8_t>(60 + 2 * y);
            p[2] = static_cast<std::uint8_t>(200 - 2 * x);
        }
    return picture;
}

// lcms2's own conversion of BGR pixels from a profile to sRGB.
std::vector<std::uint8_t> ToSrgb(const std::vector<std::uint8_t>& icc, const std::uint8_t* bgr, int count)
{
    // Opens the profile from its bytes and builds a perceptual transform to lcms2's built-in sRGB,
    // with 3 bytes in and out for each of the count pixels.
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_BGR_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    // The output holds count * 3 bytes, one BGR triple per input pixel.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 3);
    cmsDoTransform(transform, bgr, out.data(), static_cast<cmsUInt32Number>(count));
    // The transform is deleted before the two profiles it was built from are closed.
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return out;
}

// Points the file dialog at the folder and types the name into the dialog's name field, which is
// found by its object name. If no such child exists, QVERIFY records a failure and returns from
// this helper.
void Choose(QFileDialog* files, const QString& folder, const QString& name)
{
    files->setDirectory(folder);
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    QVERIFY(edit);
    edit->setText(name);
}

} // namespace

class TestMetadata : public QObject {
    Q_OBJECT
    std::unique_ptr<TMainForm> form;
    // The temporary folder is shared by every test and holds the camera picture and each saved
    // file. It is removed together with the test object.
    QTemporaryDir dir;
    QString camera;
    // The profile bytes written into the camera picture. Every check of the profile compares
    // against them byte for byte.
    std::vector<std::uint8_t> icc;

private slots:
    // Runs once before all tests, so every test opens the same camera file.
    void initTestCase()
    {
        // Test mode sends the application's standard paths to test locations, keeping its settings
        // apart from the user's.
        QStandardPaths::setTestModeEnabled(true);
        // Stored sideways: 60 x 40 pixels that orientation 6 turns to 40 x 60.
        camera = dir.filePath("camera.jpg");
        SavePictureJpeg(Photo(60, 40), camera.toStdString(), 95);
        icc = kivtest::AdobeRgbIcc();
        // Writes the orientation tag 6, the stored size and the profile into the JPEG that was
        // just saved.
        kivtest::WriteCameraTags(camera.toStdString(), 6, 60, 40, icc, {});
    }
    // Each test gets a fresh main window of a fixed size. Waiting until it is exposed lets later
    // repaints and grabs produce real pixels.
    void init()
    {
        form = std::make_unique<TMainForm>();
        form->resize(1200, 900);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Destroying the form after each test closes every document it opened, so the next test starts
    // from a new window.
    void cleanup()
    {
        form.reset();
        Settle();
    }

    void opensUprightAndShownThroughItsProfile()
    {
        QVERIFY(form->OpenPicture(camera));
        TMDIChild* document = form->CurrentDocument();
        QVERIFY(document && document->View());
        // The 60 x 40 stored pixels arrive as 40 x 60, which shows the orientation was applied on
        // open.
        QCOMPARE(document->View()->PictureWidth, 40);
        QCOMPARE(document->View()->PictureHeight, 60);
        // The embedded profile reaches the document unchanged.
        QVERIFY(document->Document().Meta().Icc == icc);
        QVERIFY(document->View()->Display);
        QVERIFY(document->findChild<QLabel*>("MetaLabel") && document->findChild<QLabel*>("MetaLabel")->isVisible());
        QVERIFY(!document->findChild<QLabel*>("MetaLabel")->text().isEmpty());

        // At 1:1 the view shows lcms2's conversion of the picture's own pixels.
        document->View()->SetZoom(12);
        // Repainting at once fills ViewBitmap and CachedRect now, rather than on a later event.
        document->View()->View->repaint();
        const KivPicture& view = document->View()->ViewBitmap;
        const KivPicture& full = *document->Document().Pyramid()->Level(0).Bitmap;
        QVERIFY(view.Width() > 0 && view.Height() > 0);
        const KivViewRect rect = document->View()->CachedRect;
        // Points at the full-resolution pixel under the view's top-left corner. Row 0 of the view
        // is then compared with the next view.Width() pixels of that source row.
        const std::uint8_t* source = full.Row(rect.Top) + 3 * rect.Left;
        const std::vector<std::uint8_t> expected = ToSrgb(icc, source, view.Width());
        // Every byte of the first view row must equal lcms2's own conversion.
        QVERIFY(std::equal(expected.begin(), expected.end(), view.Row(0)));
        // Guards against a pass where the profile changes nothing and the view merely copies the
        // source.
        QVERIFY(!std::equal(expected.begin(), expected.end(), source)); // converting changed something

        // A result carries its source's metadata and display.
        form->Render2Click();
        TMDIChild* result = form->CurrentDocument();
        QVERIFY(result != document);
        QVERIFY(result->Document().Meta().Icc == icc);
        QVERIFY(result->Document().Meta().HasMetadata());
        QVERIFY(result->View()->Display);
    }

    // A picked color shows through the profile wherever it is drawn; its numbers stay.
    void swatchesAndLevelPicturesShowThroughTheProfile()
    {
        QVERIFY(form->OpenPicture(camera));
        TMDIChild* document = form->CurrentDocument();
        // The document has a pair at index 0 right after opening; its source colour is overwritten
        // here.
        KivPoint* pair = document->Document().Pairs().FindPair(0);
        QVERIFY(pair);
        pair->SourceR = 192;
        pair->SourceG = 127;
        pair->SourceB = 95;
        // The same colour as the pair's SourceR/G/B, written in BGR order for ToSrgb.
        const std::uint8_t picked[3] = { 95, 127, 192 };
        const std::vector<std::uint8_t> shown = ToSrgb(icc, picked, 1);
        const QColor expected(shown[2], shown[1], shown[0]);
        // Makes sure the converted colour differs from the raw numbers, so the checks below can
        // tell them apart.
        QVERIFY(expected != QColor(192, 127, 95));

        document->findChild<QWidget*>("PaintBox2")->repaint();
        // Point (20, 16) lies inside the swatch painted for pair 0.
        QCOMPARE(document->findChild<QWidget*>("PaintBox2")->grab().toImage().pixelColor(20, 16), expected);

        SelectPair(document, 0);
        // The lambda handles the colour dialog that the menu action opens.
        WithModals([&] { form->Editcolor1Click(); }, { [&](QWidget* modal) {
            auto* dialog = qobject_cast<TEditColor*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->ImageS_A->pixmap().toImage().pixelColor(34, 34), expected);
            // The swatch is shown converted, but the label still reads the stored red value 192.
            QCOMPARE(dialog->LabelSR_A->text(), QString("192"));
            dialog->reject();
        } });

        WithModals([&] { form->Levelandgammaadjust1Click(); }, { [&](QWidget* modal) {
            auto* dialog = qobject_cast<THystogram*>(modal);
            QVERIFY(dialog);
            // The level dialog's picture before adjustment; it is drawn at the bottom of
            // PaintBoxBef.
            const KivPicture& before = dialog->Histogram.Before;
            QVERIFY(!before.Empty());
            const QImage box = dialog->PaintBoxBef->grab().toImage();
            // The picture sits at the bottom of the box, so its row 5 is at top + 5. For example,
            // a box 200 high with a picture 100 high gives top 100 and screen row 105.
            const int top = dialog->PaintBoxBef->height() - before.Height();
            const std::vector<std::uint8_t> row = ToSrgb(icc, before.Row(5), before.Width());
            // Every seventh column of that row is checked against lcms2's conversion of the same
            // picture row.
            for (int x = 0; x < before.Width(); x += 7)
                QCOMPARE(box.pixelColor(x, top + 5), QColor(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
            dialog->reject();
        } });
    }

    // The two check boxes below the file types, off by default, reach the writer of every
    // format that carries metadata; BMP has nothing to strip and hides them.
    void saveKeepsOrStripsMetadata()
    {
        QVERIFY(form->OpenPicture(camera));
        // Each writable format is saved with metadata kept, with metadata stripped and with the
        // profile stripped. TIFF also strips both together.
        const struct {
            const char* name;
            bool stripMetadata, stripProfile;
        } cases[] = {
            { "kept.jpg", false, false },
            { "bare.jpg", true, false },
            { "noprofile.jpg", false, true },
            { "kept.png", false, false },
            { "bare.png", true, false },
            { "noprofile.png", false, true },
            { "kept.tif", false, false },
            { "bare.tif", true, false },
            { "noprofile.tif", false, true },
            { "nothing.tif", true, true },
        };
        for (const auto& c : cases) {
            // Only JPEG shows a second dialog, for quality, after the file dialog.
            const bool jpeg = QString(c.name).endsWith(".jpg");
            // Set by the file-dialog step, so the test fails if that dialog never appeared.
            bool asked = false;
            std::vector<std::function<void(QWidget*)>> steps = { [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files);
                Choose(files, dir.path(), c.name);
                auto* metadata = files->findChild<QCheckBox*>("CheckBoxMetadata");
                auto* profile = files->findChild<QCheckBox*>("CheckBoxProfile");
                QVERIFY(metadata && profile);
                QCOMPARE(metadata->text(), QString("Strip metadata (EXIF, XMP, IPTC)"));
                QCOMPARE(profile->text(), QString("Strip color profile"));
                QVERIFY(metadata->isVisibleTo(files) && profile->isVisibleTo(files));
                // Both boxes start unchecked for every case, even after an earlier case checked
                // them.
                QVERIFY(!metadata->isChecked());
                QVERIFY(!profile->isChecked());
                QVERIFY(metadata->isEnabled());
                QVERIFY(profile->isEnabled());
                metadata->setChecked(c.stripMetadata);
                profile->setChecked(c.stripProfile);
                static_cast<QDialog*>(files)->accept();
                asked = true;
            } };
            if (jpeg)
                steps.push_back([&](QWidget* modal) {
                    auto* quality = qobject_cast<TSaveJpeg*>(modal);
                    QVERIFY(quality);
                    quality->Button2->click();
                });
            WithModals([&] { form->Saveas1Click(); }, steps);
            QVERIFY(asked);
            const kivtest::FileTags tags = kivtest::ReadTags(dir.filePath(c.name).toStdString());
            // Both the EXIF and the XMP samples must be present exactly when metadata is not
            // stripped.
            QCOMPARE(tags.tags.count("Exif.Image.Make") == 1, !c.stripMetadata);
            QCOMPARE(tags.tags.count("Xmp.xmp.Rating") == 1, !c.stripMetadata);
            // The profile is either written back byte for byte or left out completely, never
            // replaced.
            QCOMPARE(tags.icc == icc, !c.stripProfile);
            QCOMPARE(tags.icc.empty(), c.stripProfile);
            if (!c.stripMetadata)
                QCOMPARE(QString::fromStdString(tags.tags.at("Exif.Image.Orientation")), QString("Short: 1"));
            KivPicture saved;
            QCOMPARE(LoadPicture(saved, dir.filePath(c.name).toStdString()), int(KivLoadOk));
            // Width 40 on reload confirms the saved pixels are upright and not the stored 60 x 40.
            QCOMPARE(saved.Width(), 40);
        }

        // BMP carries nothing: the check boxes go when it is chosen.
        WithModals([&] { form->Saveas1Click(); }, { [&](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            QVERIFY(files);
            Choose(files, dir.path(), "plain.bmp");
            // The container of both check boxes; its visibility follows the chosen file name's
            // type.
            auto* options = files->findChild<QWidget*>("MetaOptions");
            QVERIFY(options);
            QVERIFY(!options->isVisibleTo(files));
            // Switching to a PNG name brings the options back, so they are hidden by file type and
            // not permanently.
            Choose(files, dir.path(), "again.png");
            QVERIFY(options->isVisibleTo(files));
            // Rejecting the dialog saves nothing.
            files->reject();
        } });
    }

    // A saved result carries the correction that made it (a result of a result, the last one and both
    // history entries); Open correction takes it from the picture, and refuses one that holds none.
    void aResultCarriesItsRecipeForOpenCorrection()
    {
        QVERIFY(form->OpenPicture(camera));
        TMDIChild* document = form->CurrentDocument();
        // Starts from a copy of the opened picture's correction and adds one pair and a
        // blue-channel gamma.
        KivCorrection warm = document->Document().Correction();
        warm.Pairs.push_back({ { 180, 140, 120 }, { 200, 145, 110 }, true });
        warm.Gammas[2] = 1.1L;
        document->Model().Apply([&](KivDocument& d) { return d.ApplyCorrection(warm); });
        // The first result is rendered from the warm correction.
        form->Render2Click();
        TMDIChild* first = form->CurrentDocument();
        QVERIFY(first != document);
        // The cool correction builds on the first result's own correction, so the second result
        // holds the edits of both renders.
        KivCorrection cool = first->Document().Correction();
        cool.Pairs.push_back({ { 60, 70, 200 }, { 50, 80, 190 }, true });
        cool.Gammas[0] = 0.9L;
        first->Model().Apply([&](KivDocument& d) { return d.ApplyCorrection(cool); });
        form->Render2Click();
        TMDIChild* second = form->CurrentDocument();
        QVERIFY(second != first);

        // The second result is saved twice: with metadata, and with metadata stripped, which gives
        // a file that holds no correction.
        for (const bool strip : { false, true }) {
            const QString name = strip ? "bare-result.png" : "result.png";
            WithModals([&] { form->Saveas1Click(); }, { [&](QWidget* modal) {
                auto* files = qobject_cast<QFileDialog*>(modal);
                QVERIFY(files);
                Choose(files, dir.path(), name);
                files->findChild<QCheckBox*>("CheckBoxMetadata")->setChecked(strip);
                static_cast<QDialog*>(files)->accept();
            } });
        }
        const KivRecipe recipe = KivReadRecipe(dir.filePath("result.png").toStdString());
        QCOMPARE(recipe.CubeBits, 8);
        // The recipe holds as many pairs as cool, and its last pair is the one cool added.
        QCOMPARE(recipe.Correction.Pairs.size(), cool.Pairs.size());
        const KivCorrectionPair& last = recipe.Correction.Pairs.back();
        QCOMPARE(std::vector<int>(last.Source, last.Source + 3), std::vector<int>({ 60, 70, 200 }));
        QCOMPARE(std::vector<int>(last.Dest, last.Dest + 3), std::vector<int>({ 50, 80, 190 }));
        // Gammas[0] must read back exactly, and it formats as "0.90".
        QVERIFY(recipe.Correction.Gammas[0] == first->Document().Correction().Gammas[0]);
        QCOMPARE(KivFormatGamma(recipe.Correction.Gammas[0]), std::string("0.90"));
        const kivtest::FileTags tags = kivtest::ReadTags(dir.filePath("result.png").toStdString());
        // XMP history entries are numbered from 1, so an entry at [2] and none at [3] means
        // exactly two history entries.
        QVERIFY(tags.tags.count("Xmp.xmpMM.History[2]/stEvt:action"));
        QVERIFY(!tags.tags.count("Xmp.xmpMM.History[3]/stEvt:action"));

        // Into the opened picture, through Open correction.
        form->Workspace()->setActiveSubWindow(document);
        QCOMPARE(form->CurrentDocument(), document);
        QVERIFY(form->OpenCorrection(dir.filePath("result.png")));
        // The recipe's pairs replace the picture's own pairs; the count equals cool's.
        QCOMPARE(document->Document().Pairs().Count, static_cast<int>(cool.Pairs.size()));
        QVERIFY(document->Document().CorrectionFile().empty()); // Save correction never proposes the picture
        QString refusal;
        // Opening the stripped file must fail and show a message box, whose text is kept before Ok
        // closes it.
        WithModals([&] { QVERIFY(!form->OpenCorrection(dir.filePath("bare-result.png"))); }, { [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            refusal = box->text();
            box->button(QMessageBox::Ok)->click();
        } });
        // Prints the actual text if the expected phrase is missing.
        QVERIFY2(refusal.contains("bare-result.png: holds no correction"), qPrintable(refusal));
    }

    void unreadableMetadataIsNamedAndLeftOut()
    {
        // EXIF whose first directory points back at itself.
        SavePictureJpeg(Photo(30, 20), dir.filePath("plain.jpg").toStdString(), 90);
        // Loads a valid JPEG so a damaged EXIF segment can be spliced into it.
        QFile plain(dir.filePath("plain.jpg"));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QByteArray bytes = plain.readAll();
        const char tiff[]
            = { 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x69, char(0x87), 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0 };
        QByteArray segment("\xFF\xE1\0\0Exif\0\0", 10);
        segment.append(tiff, sizeof tiff);
        // The big-endian length field counts everything after the 2-byte marker: 10 header bytes
        // plus 26 TIFF bytes give 36, and 36 - 2 = 34.
        segment[2] = char((segment.size() - 2) >> 8);
        segment[3] = char(segment.size() - 2);
        // Inserting at offset 2 puts the segment right after the JPEG start-of-image marker.
        bytes.insert(2, segment);
        QFile damaged(dir.filePath("damaged.jpg"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        damaged.close();

        // The picture still opens despite the unreadable EXIF.
        QVERIFY(form->OpenPicture(damaged.fileName()));
        TMDIChild* document = form->CurrentDocument();
        QVERIFY(document->Document().Meta().Dropped);
        // No display transform is set for this picture.
        QVERIFY(!document->View()->Display);
        QCOMPARE(document->findChild<QLabel*>("MetaLabel")->text(),
            QString("EXIF unreadable, kept as it is in saved files"));
        QVERIFY(document->findChild<QLabel*>("MetaLabel")->isVisible());
    }

    // A gray profile cannot go with the RGB pixels of a result: the window says it stays out of saved files.
    void aProfileNoResultCanUseIsNamed()
    {
        // Builds a gray profile with a 2.2 gamma for an 8 x 8 document.
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
        cmsUInt32Number size = 0;
        // The first call, with no buffer, only reports the size; the second call fills meta.Icc.
        QVERIFY(cmsSaveProfileToMem(gray, nullptr, &size));
        KivPictureMeta meta;
        meta.Icc.resize(size);
        QVERIFY(cmsSaveProfileToMem(gray, meta.Icc.data(), &size));
        // The curve and the profile are freed once their bytes sit in meta.Icc.
        cmsCloseProfile(gray);
        cmsFreeToneCurve(gamma);
        TMDIChild* document = form->NewDocument("gray.png", std::make_unique<KivPicture>(8, 8), 0);
        // Attaching the gray profile makes the window name it as left out of saved files.
        document->SetPictureMeta(meta, {});
        auto* label = document->findChild<QLabel*>("MetaLabel");
        QVERIFY(label && label->isVisible());
        QVERIFY2(label->text().contains("Color profile left out of saved files"), qPrintable(label->text()));
    }
};

// Creates the application object and runs every private slot in order, with init and cleanup
// around each test.
QTEST_MAIN(TestMetadata)
#include "tst_metadata.moc"

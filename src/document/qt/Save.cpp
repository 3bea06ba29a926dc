/*
 * Lets the user save a document's picture. A file dialog lists every format's filter, and a note
 * under it says what the format keeps of a 16-bit or transparent picture; the format comes from
 * the typed extension, or else from the selected filter. The metadata checkboxes show only for
 * formats that keep metadata. After acceptance the name gets an extension, and the dialog opens
 * again while the name is the document's correction file, read-only, refused by the replace check,
 * or an existing file the user won't replace. Formats with a quality then ask for it, and
 * SaveDocumentReport writes the file, turning a thrown std::exception into an error box and false.
 */
#include "document/qt/Save.h"

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include "picture/KivFileSafety.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMaster.h"
#include "picture/KivPictureMeta.h"
#include "document/qt/ChildWin.h"
#include "base/KivError.h"

// Shared by every quality dialog: each one starts from it, and SaveDocumentDialog stores the value
// of each accepted one, so the next save proposes the last quality used.
int TSaveJpeg::LastQuality = 90;

namespace {

// Compares the dialog's filter text with each format's Filter(). A filter that matches none gives
// the first format by name rather than none, so callers always get a usable format.
KivPictureFormat FormatOfFilter(const QString& filter)
{
    for (KivPictureFormat format : KivPictureFormatsByName())
        if (filter == QString::fromStdString(format->Filter()))
            return format;
    return KivPictureFormatsByName().front();
}

// The format a name in the dialog stands for: its extension, else the chosen file type.
KivPictureFormat FormatOfName(const QString& name, const QFileDialog& dialog)
{
    // A name whose extension is a writable format wins over the selected filter, so typing an
    // extension changes the note without the filter changing.
    const KivPictureFormat byName = KivWritableFormatOf(QFile::encodeName(name).toStdString());
    return byName ? byName : FormatOfFilter(dialog.selectedNameFilter());
}

// An 8-bit save by the name's format; without one, the first format with (or without) a quality.
KivSaveChoice ChoiceOf(const QString& fileName, bool quality, int level, const KivPictureMeta* meta)
{
    // The quality flag only picks the fallback format when the name has no writable extension;
    // level goes into the choice's quality and the depth is always 8.
    KivPictureFormat format = KivWritableFormatOf(QFile::encodeName(fileName).toStdString());
    if (!format)
        format = KivFirstFormat(quality);
    return { format, 8, level, meta ? *meta : KivPictureMeta() };
}

void CentreOnMainWindow(QWidget* dialog)
{
    // Centres on the top-level window of the dialog's parent; a dialog without a parent stays
    // where Qt places it. The move uses the dialog's current size, which TSaveJpeg fixes in its
    // constructor before this is called.
    const QWidget* main = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!main)
        return;
    const QRect frame = main->frameGeometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace

bool IsCorrectionFileOf(const TMDIChild* document, const QString& fileName)
{
    // Compares what KivIdentifyFile gives for both names rather than the name strings; a document
    // without a correction file never matches.
    return document && !document->Document().CorrectionFile().empty()
        && KivIdentifyFile(QFile::encodeName(fileName).toStdString())
        == KivIdentifyFile(document->Document().CorrectionFile());
}

// Folders and other non-files are never read-only here; KivCheckReplaceTarget in the save loop
// deals with them.
bool IsReadOnly(const QFileInfo& file)
{
    // The owner's write bit counts also for a user whom the system would let write anyway (root).
    return file.isFile() && (!file.isWritable() || !(file.permissions() & QFileDevice::WriteOwner));
}

TSaveJpeg::TSaveJpeg(QWidget* parent, KivPictureFormat format)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("SaveJpeg");
    // Without a format, the first format that has a quality names the title.
    if (!format)
        format = KivFirstFormat(true);
    const QString title = QString::fromLatin1(format->Name) + " Compression Quality";
    setWindowTitle(title);
    setFixedSize(274, 105);
    Label1 = new QLabel(title + " (0 - 100)", this);
    Label1->move(16, 8);
    Label1->adjustSize();
    Label2 = new QLabel("0 - Low, 100 - Maximum", this);
    Label2->move(16, 24);
    Label2->adjustSize();
    ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar1->setObjectName("ScrollBar1");
    ScrollBar1->setGeometry(16, 40, 200, 16);
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setPageStep(10);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(234, 38, 33, 21);
    Button1 = new QPushButton("Cancel", this);
    Button1->setGeometry(104, 72, 75, 25);
    Button2 = new QPushButton("OK", this);
    Button2->setGeometry(192, 72, 75, 25);
    Button2->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    // The bar and the edit feed each other: a bar change rewrites the text, and the text sets the
    // bar only when it is a whole number from 0 to 100. Setting the bar to the value it already
    // has emits nothing, which ends the round trip.
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    // The filter lets focus leaving the edit rewrite it from the bar, so text the bar ignored,
    // such as "150" or "", goes back to the bar's value.
    Edit1->installEventFilter(this);
    FormCreate();
}

void TSaveJpeg::FormCreate() { SetQuality(LastQuality); }

int TSaveJpeg::Quality() const { return ScrollBar1->value(); }

void TSaveJpeg::SetQuality(int quality)
{
    // Out-of-range input is clamped (130 becomes 100), and the text is taken from the bar so both
    // show the same clamped value.
    ScrollBar1->setValue(std::clamp(quality, 0, 100));
    Edit1->setText(QString::number(ScrollBar1->value()));
}

void TSaveJpeg::ScrollBar1Change() { Edit1->setText(QString::number(ScrollBar1->value())); }

void TSaveJpeg::Edit1Change()
{
    bool ok = false;
    // Parsed in base 10 after trimming. Text like "abc" or "101" leaves the bar unchanged, so
    // Quality() keeps the last valid value while the edit shows something else.
    const int value = Edit1->text().trimmed().toInt(&ok, 10);
    if (ok && value >= 0 && value <= 100)
        ScrollBar1->setValue(value);
}

void TSaveJpeg::Edit1Exit() { Edit1->setText(QString::number(ScrollBar1->value())); }

bool TSaveJpeg::eventFilter(QObject* object, QEvent* event)
{
    if (object == Edit1 && event->type() == QEvent::FocusOut)
        Edit1Exit();
    // The base filter still runs, so the focus-out is handled normally and never eaten here.
    return QDialog::eventFilter(object, event);
}

QString SaveFormatNote(KivPictureFormat format, const KivPictureMaster* master)
{
    // Both flags are false for a missing or empty master, so the note then depends only on the
    // format.
    const bool sixteen = master && !master->Empty() && master->Depth() == 16;
    const bool alpha = master && !master->Empty() && master->HasAlpha();
    const QString name = QString::fromLatin1(format->Name);
    // A 16-bit format gives an empty note for an 8-bit picture, and an empty note hides the label.
    if (KivFormatKeeps16Bits(format))
        return sixteen ? name + " keeps the 16 bits per channel of this picture." : QString();
    QString note = name + " keeps only 8 bits per channel";
    if (alpha)
        note += " and no transparency";
    // For a 16-bit picture with alpha in an 8-bit format, the note reads "<name> keeps only 8 bits
    // per channel and no transparency: this 16-bit picture will be saved with 8 bits, without its
    // transparency."
    if (sixteen)
        return note + ": this 16-bit picture will be saved with 8 bits" + (alpha ? ", without its transparency." : ".");
    if (alpha)
        return note + ": the picture will be saved without its transparency.";
    return note + ".";
}

void SaveDocumentPicture(
    const KivPicture& picture, const KivPictureMaster* master, const QString& fileName, const KivSaveChoice& choice)
{
    // The writers refuse a read-only file or one that is not a regular file, with the reason.
    KivSavePicture(choice.Format, picture, master, QFile::encodeName(fileName).toStdString(), choice.Depth,
        choice.Quality, &choice.Meta);
}

void SaveDocumentPicture(
    const KivPicture& picture, const QString& fileName, bool jpeg, int quality, const KivPictureMeta* meta)
{
    // Passes no master, so only the 8-bit picture given is written, and errors come back as
    // exceptions from the writer.
    SaveDocumentPicture(picture, nullptr, fileName, ChoiceOf(fileName, jpeg, quality, meta));
}

QString SaveDocumentDialog(QWidget* parent, TMDIChild* document, const QString& proposal)
{
    // Without a document or its view this returns an empty name, the same as a cancel.
    if (!document || !document->View())
        return {};

    QFileDialog SaveDialog1(parent, "Save picture");
    SaveDialog1.setObjectName("SaveDialog1");
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setOption(QFileDialog::DontUseNativeDialog); // for the note below the file types
    QStringList filters;
    for (KivPictureFormat format : KivPictureFormatsByName())
        filters << QString::fromStdString(format->Filter());
    SaveDialog1.setNameFilters(filters);
    // Without a name to go by, the type that asks nothing and loses nothing of an 8-bit picture.
    SaveDialog1.selectNameFilter(QString::fromStdString(KivFirstFormat(false)->Filter()));
    // Overwrite is asked in the loop below, after the extension is settled, so Qt's own question
    // is turned off.
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1.setSizeGripEnabled(true);
    const KivPictureMaster* master = document->Document().Master().get();
    // Says plainly what the chosen format keeps of this picture, as the type or the name changes.
    auto* note = new QLabel(&SaveDialog1);
    note->setObjectName("FormatNote");
    note->setWordWrap(true);
    // The note goes in a new full-width row only when the non-native dialog's layout is a grid;
    // otherwise it stays an unplaced child.
    if (auto* grid = qobject_cast<QGridLayout*>(SaveDialog1.layout()))
        grid->addWidget(note, grid->rowCount(), 0, 1, grid->columnCount());
    // What the picture carries can be left out of every format that holds it; only what it
    // carries can be.
    auto* metaOptions = new QWidget(&SaveDialog1);
    metaOptions->setObjectName("MetaOptions");
    auto* metaRow = new QHBoxLayout(metaOptions);
    metaRow->setContentsMargins(0, 0, 0, 0);
    auto* stripMetadata = new QCheckBox("Strip metadata (EXIF, XMP, IPTC)", metaOptions);
    stripMetadata->setObjectName("CheckBoxMetadata");
    stripMetadata->setEnabled(document->Document().Meta().HasMetadata());
    auto* stripProfile = new QCheckBox("Strip color profile", metaOptions);
    stripProfile->setObjectName("CheckBoxProfile");
    stripProfile->setEnabled(!document->Document().Meta().Icc.empty());
    metaRow->addWidget(stripMetadata);
    metaRow->addWidget(stripProfile);
    metaRow->addStretch(1);
    if (auto* grid = qobject_cast<QGridLayout*>(SaveDialog1.layout()))
        grid->addWidget(metaOptions, grid->rowCount(), 0, 1, grid->columnCount());
    // The name field is found by its object name in Qt's own dialog. Without it, the note follows
    // only the filter.
    QLineEdit* nameEdit = SaveDialog1.findChild<QLineEdit*>("fileNameEdit");
    // Connected with the note as context, so the connections end when the dialog destroys its
    // children.
    const auto updateNote = [&SaveDialog1, note, metaOptions, nameEdit, master] {
        const QString name = nameEdit ? nameEdit->text() : QString();
        const KivPictureFormat format = FormatOfName(name, SaveDialog1);
        const QString text = SaveFormatNote(format, master);
        note->setText(text);
        note->setVisible(!text.isEmpty());
        metaOptions->setVisible(KivFormatKeepsMetadata(format));
    };
    QObject::connect(&SaveDialog1, &QFileDialog::filterSelected, note, updateNote);
    if (nameEdit)
        QObject::connect(nameEdit, &QLineEdit::textChanged, note, updateNote);
    if (!proposal.isEmpty()) {
        const QFileInfo proposed(proposal);
        if (proposed.dir().exists())
            SaveDialog1.setDirectory(proposed.dir());
        // A proposal whose extension is writable selects that format's filter; any other name
        // keeps the default filter.
        KivPictureFormat format = KivWritableFormatOf(QFile::encodeName(proposal).toStdString());
        QString proposedName = proposed.fileName();
        // A picture of a format that is only read (camera raw) is proposed in a 16-bit one.
        if (!format && KivPictureFormatOf(QFile::encodeName(proposal).toStdString())) {
            format = KivHaldPictureFormat();
            proposedName = proposed.completeBaseName() + QString::fromStdString(format->Suffix());
        }
        if (format)
            SaveDialog1.selectNameFilter(QString::fromStdString(format->Filter()));
        SaveDialog1.selectFile(proposedName);
    }
    // Run once so the note and the checkboxes match the starting filter and proposed name before
    // the dialog shows.
    updateNote();

    QString fileName;
    KivSaveChoice choice;
    for (;;) {
        // Each warning below uses continue to show the dialog again with its state kept; only a
        // cancel or an empty selection leaves without saving.
        if (SaveDialog1.exec() != QDialog::Accepted || SaveDialog1.selectedFiles().isEmpty())
            return {};
        fileName = SaveDialog1.selectedFiles().constFirst();
        const QFileInfo info(fileName);
        if (!info.dir().exists()) {
            QMessageBox::warning(&SaveDialog1, "Save picture",
                QString("The folder %1 does not exist.").arg(QDir::toNativeSeparators(info.path())));
            continue;
        }
        // The format is judged on the typed name, so for "photo" with a filter chosen, the
        // filter's format is used and its suffix appended.
        choice.Format = FormatOfName(info.fileName(), SaveDialog1);
        if (info.suffix().isEmpty() && !info.fileName().isEmpty())
            fileName += QString::fromStdString(choice.Format->Suffix());
        else if (const KivPictureFormat named = KivPictureFormatOf(QFile::encodeName(info.fileName()).toStdString());
                 named && !named->Write)
            // A name of a format that is only read gets the chosen type's extension instead.
            fileName = info.dir().filePath(info.completeBaseName() + QString::fromStdString(choice.Format->Suffix()));
        // Asked here, after the extension was settled, so that the name written is the name asked about.
        const QFileInfo target(fileName);
        const QString shown = QDir::toNativeSeparators(target.fileName());
        // Checked on the final name, since the appended extension can make it the correction
        // file's name.
        if (IsCorrectionFileOf(document, fileName)) {
            QMessageBox::warning(&SaveDialog1, "Save picture",
                QString("%1 is the correction file of this picture and cannot be replaced by it.\nChoose another name.")
                    .arg(shown));
            continue;
        }
        if (target.exists() && IsReadOnly(target)) {
            QMessageBox::warning(&SaveDialog1, "Save picture",
                QString("%1 is read-only and cannot be replaced.\nChoose another name.").arg(shown));
            continue;
        }
        // A FIFO, a device, a folder or a link to nothing: said before anything is asked.
        const KivReplaceTarget replaced = KivCheckReplaceTarget(QFile::encodeName(fileName).toStdString());
        if (!replaced.Problem.empty()) {
            QMessageBox::warning(&SaveDialog1, "Save picture",
                QString("%1 cannot be replaced: %2.\nChoose another name.")
                    .arg(shown, QString::fromLocal8Bit(replaced.Problem.c_str())));
            continue;
        }
        // No is the default button, so Enter does not replace the file.
        if (target.exists()) {
            if (QMessageBox::question(&SaveDialog1, "Save picture",
                    QString("%1 already exists.\nDo you want to replace it?").arg(shown),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                continue;
        }
        break;
    }

    // Kept for formats without a quality too, where the writer receives the last quality used.
    choice.Quality = TSaveJpeg::LastQuality;
    // A disabled box, meaning nothing of that kind to strip, counts as unchecked even if it was
    // ticked.
    choice.Meta = document->Document().Meta().Stripped(
        stripMetadata->isEnabled() && stripMetadata->isChecked(), stripProfile->isEnabled() && stripProfile->isChecked());
    // A cancelled quality dialog cancels the whole save, and LastQuality stays unchanged.
    if (choice.Format->Quality) {
        TSaveJpeg SaveJpeg(parent, choice.Format);
        CentreOnMainWindow(&SaveJpeg);
        if (SaveJpeg.exec() != QDialog::Accepted)
            return {};
        choice.Quality = SaveJpeg.Quality();
        TSaveJpeg::LastQuality = choice.Quality;
    }
    // A 16-bit document keeps its 16 bits where the format holds them.
    choice.Depth = master && !master->Empty() ? master->Depth() : 8;

    // Level 0 is the full-size picture; it is ensured before its bitmap is read and written out.
    document->Document().Pyramid()->EnsureLevel(0);
    // The master goes along with the full-size picture so the writer can keep 16 bits where
    // choice.Depth asks for them.
    if (!SaveDocumentReport(parent, *document->Document().Pyramid()->Level(0).Bitmap, master, fileName, choice))
        return {};
    return fileName;
}

// The jpeg flag only picks the fallback format when the name has no writable extension, as in
// ChoiceOf.
bool SaveDocumentReport(QWidget* parent, const KivPicture& picture, const QString& fileName, bool jpeg, int quality,
    const KivPictureMeta* meta)
{
    return SaveDocumentReport(parent, picture, nullptr, fileName, ChoiceOf(fileName, jpeg, quality, meta));
}

bool SaveDocumentReport(QWidget* parent, const KivPicture& picture, const KivPictureMaster* master,
    const QString& fileName, const KivSaveChoice& choice)
{
    // Only std::exception is caught and shown to the user; anything else thrown still reaches the
    // caller.
    try {
        SaveDocumentPicture(picture, master, fileName, choice);
        return true;
    } catch (const std::exception& error) {
        QMessageBox::critical(parent, "Kiv Color", QString::fromStdString(error.what()));
        return false;
    }
}

#include "document/qt/Save.h"

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

#include "app/MainForm.h"
#include "picture/KivPictureFile.h"
#include "picture/KivPictureMeta.h"
#include "document/qt/ChildWin.h"
#include "base/KivError.h"

int TSaveJpeg::LastQuality = 90;

namespace {

const char* const BmpFilter = "BMP file (*.BMP *.bmp)";
const char* const JpegFilter = "JPEG file (*.JPG *.JPEG *.jpg *.jpeg)";

void CentreOnMainWindow(QWidget* dialog)
{
    QWidget* main = MainForm ? static_cast<QWidget*>(MainForm) : dialog->parentWidget();
    if (!main)
        return;
    const QRect frame = main->frameGeometry();
    dialog->move(frame.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace

bool IsReadOnly(const QFileInfo& file)
{
    // The owner's write bit counts also for a user whom the system would let write anyway (root).
    return file.isFile() && (!file.isWritable() || !(file.permissions() & QFileDevice::WriteOwner));
}

TSaveJpeg::TSaveJpeg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName("SaveJpeg");
    setWindowTitle("JPEG Compression Quality");
    setFixedSize(274, 149);
    Label1 = new QLabel("JPEG Compression Quality (0 - 100)", this);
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
    CheckBoxMetadata = new QCheckBox("Strip metadata (EXIF, XMP, IPTC)", this);
    CheckBoxMetadata->setObjectName("CheckBoxMetadata");
    CheckBoxMetadata->move(16, 66);
    CheckBoxMetadata->adjustSize();
    CheckBoxProfile = new QCheckBox("Strip color profile", this);
    CheckBoxProfile->setObjectName("CheckBoxProfile");
    CheckBoxProfile->move(16, 88);
    CheckBoxProfile->adjustSize();
    Button1 = new QPushButton("Cancel", this);
    Button1->setGeometry(104, 116, 75, 25);
    Button2 = new QPushButton("OK", this);
    Button2->setGeometry(192, 116, 75, 25);
    Button2->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this] { ScrollBar1Change(); });
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    Edit1->installEventFilter(this);
    FormCreate();
}

void TSaveJpeg::FormCreate() { SetQuality(LastQuality); }

int TSaveJpeg::Quality() const { return ScrollBar1->value(); }

void TSaveJpeg::SetQuality(int quality)
{
    ScrollBar1->setValue(std::clamp(quality, 0, 100));
    Edit1->setText(QString::number(ScrollBar1->value()));
}

void TSaveJpeg::ScrollBar1Change() { Edit1->setText(QString::number(ScrollBar1->value())); }

void TSaveJpeg::Edit1Change()
{
    bool ok = false;
    const int value = Edit1->text().trimmed().toInt(&ok, 10);
    if (ok && value >= 0 && value <= 100)
        ScrollBar1->setValue(value);
}

void TSaveJpeg::Edit1Exit() { Edit1->setText(QString::number(ScrollBar1->value())); }

bool TSaveJpeg::eventFilter(QObject* object, QEvent* event)
{
    if (object == Edit1 && event->type() == QEvent::FocusOut)
        Edit1Exit();
    return QDialog::eventFilter(object, event);
}

void SaveDocumentPicture(
    const KivPicture& picture, const QString& fileName, bool jpeg, int quality, const KivPictureMeta* meta)
{
    // Writing beside the file and renaming over it would replace a read-only file: refuse.
    const QFileInfo target(fileName);
    if (target.exists() && IsReadOnly(target))
        throw KivError("Cannot save \"" + fileName.toStdString() + "\": the file is read-only");
    const std::string name = QFile::encodeName(fileName).toStdString();
    if (jpeg)
        SavePictureJpeg(picture, name, std::clamp(quality, 0, 100), meta);
    else
        SavePictureBmp(picture, name);
}

QString SaveDocumentDialog(QWidget* parent, TMDIChild* document, const QString& proposal)
{
    if (!document || !document->ImageShow)
        return {};

    QFileDialog SaveDialog1(parent, "Save picture");
    SaveDialog1.setObjectName("SaveDialog1");
    SaveDialog1.setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1.setFileMode(QFileDialog::AnyFile);
    SaveDialog1.setNameFilters({ BmpFilter, JpegFilter });
    SaveDialog1.setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1.setSizeGripEnabled(true);
    if (!proposal.isEmpty()) {
        const QFileInfo proposed(proposal);
        if (proposed.dir().exists())
            SaveDialog1.setDirectory(proposed.dir());
        const QString suffix = proposed.suffix().toLower();
        if (suffix == "jpg" || suffix == "jpeg")
            SaveDialog1.selectNameFilter(JpegFilter);
        SaveDialog1.selectFile(proposed.fileName());
    }

    QString fileName;
    bool jpeg = false;
    for (;;) {
        if (SaveDialog1.exec() != QDialog::Accepted || SaveDialog1.selectedFiles().isEmpty())
            return {};
        fileName = SaveDialog1.selectedFiles().constFirst();
        const QFileInfo info(fileName);
        if (!info.dir().exists()) {
            QMessageBox::warning(&SaveDialog1, "Save picture",
                QString("The folder %1 does not exist.").arg(QDir::toNativeSeparators(info.path())));
            continue;
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == "jpg" || suffix == "jpeg") {
            jpeg = true;
        } else if (suffix == "bmp") {
            jpeg = false;
        } else {
            jpeg = SaveDialog1.selectedNameFilter() == JpegFilter;
            if (suffix.isEmpty() && !info.fileName().isEmpty())
                fileName += jpeg ? ".jpg" : ".bmp";
        }
        // Asked here, after the extension was settled, so that the name written is the name asked about.
        const QFileInfo target(fileName);
        if (target.exists()) {
            const QString shown = QDir::toNativeSeparators(target.fileName());
            if (IsReadOnly(target)) {
                QMessageBox::warning(&SaveDialog1, "Save picture",
                    QString("%1 is read-only and cannot be replaced.\nChoose another name.").arg(shown));
                continue;
            }
            if (QMessageBox::question(&SaveDialog1, "Save picture",
                    QString("%1 already exists.\nDo you want to replace it?").arg(shown),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                continue;
        }
        break;
    }

    int quality = TSaveJpeg::LastQuality;
    KivPictureMeta meta = document->Meta;
    if (jpeg) {
        TSaveJpeg SaveJpeg(parent);
        // Only what the picture carries can be left out.
        SaveJpeg.CheckBoxMetadata->setEnabled(meta.HasMetadata());
        SaveJpeg.CheckBoxProfile->setEnabled(!meta.Icc.empty());
        CentreOnMainWindow(&SaveJpeg);
        if (SaveJpeg.exec() != QDialog::Accepted)
            return {};
        quality = SaveJpeg.Quality();
        TSaveJpeg::LastQuality = quality;
        meta = meta.Stripped(SaveJpeg.CheckBoxMetadata->isChecked(), SaveJpeg.CheckBoxProfile->isChecked());
    }

    document->ImageShow->Pyramid->EnsureLevel(0);
    if (!SaveDocumentReport(parent, *document->ImageShow->Pyramid->Level(0).Bitmap, fileName, jpeg, quality, &meta))
        return {};
    return fileName;
}

bool SaveDocumentReport(QWidget* parent, const KivPicture& picture, const QString& fileName, bool jpeg, int quality,
    const KivPictureMeta* meta)
{
    try {
        SaveDocumentPicture(picture, fileName, jpeg, quality, meta);
        return true;
    } catch (const std::exception& error) {
        QMessageBox::critical(parent, "Kiv Color", QString::fromStdString(error.what()));
        return false;
    }
}

#pragma once
#include <QDialog>
#include <QString>

#include "picture/KivPictureFile.h"

class KivPicture;
class KivPictureMaster;
struct KivPictureMeta;
class QFileInfo;
class TMDIChild;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

// Asks for the quality of a format that takes one (the first such by default), 0 to 100.
class TSaveJpeg : public QDialog {
    Q_OBJECT
public:
    explicit TSaveJpeg(QWidget* parent = nullptr, KivPictureFormat format = nullptr);

    QLabel *Label1, *Label2;
    QScrollBar* ScrollBar1;
    QLineEdit* Edit1;
    QPushButton *Button1, *Button2;

    int Quality() const;
    void SetQuality(int quality);

    void FormCreate();
    void ScrollBar1Change();
    void Edit1Change();
    void Edit1Exit();

    // The quality last chosen in this run.
    static int LastQuality;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

// A file that this program does not replace: not writable, or without its owner's write permission.
bool IsReadOnly(const QFileInfo& file);
// Whether the name is the document's correction file (compared as files, not as names).
bool IsCorrectionFileOf(const TMDIChild* document, const QString& fileName);
// Asks for a file and its type, whether the picture's metadata and color profile are left out
// (check boxes "CheckBoxMetadata" and "CheckBoxProfile" below the file types, off by default,
// for JPEG, PNG and TIFF), and for JPEG the quality, then writes the document's full-size picture.
// An existing file is replaced only when the user agrees, a read-only one never. A failure is shown
// in a message box. The dialog starts at proposal when given. Returns the file written, or an empty
// text when nothing was written.
QString SaveDocumentDialog(QWidget* parent, TMDIChild* document, const QString& proposal = {});
// What a save writes: the format, the bits per channel of PNG and TIFF, the JPEG quality, and
// the metadata and profile carried into JPEG, PNG and TIFF files.
struct KivSaveChoice {
    KivPictureFormat Format = nullptr;
    int Depth = 8;
    int Quality = 90;
    KivPictureMeta Meta;
};
// The Save dialog's note on what the format keeps of the document (its depth and alpha).
QString SaveFormatNote(KivPictureFormat format, const KivPictureMaster* master);
// Writes the picture (from its master when given) and shows a failure in a message box; false when it failed.
bool SaveDocumentReport(QWidget* parent, const KivPicture& picture, const KivPictureMaster* master,
    const QString& fileName, const KivSaveChoice& choice);
bool SaveDocumentReport(QWidget* parent, const KivPicture& picture, const QString& fileName, bool jpeg, int quality,
    const KivPictureMeta* meta = nullptr);
// Writes a picture without asking anything; throws KivError. Without a choice, the file name's
// extension chooses the format (jpeg: the format with a quality where the name has none).
void SaveDocumentPicture(
    const KivPicture& picture, const KivPictureMaster* master, const QString& fileName, const KivSaveChoice& choice);
void SaveDocumentPicture(
    const KivPicture& picture, const QString& fileName, bool jpeg, int quality, const KivPictureMeta* meta = nullptr);

#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include "picture/KivPictureFormat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;

// What File › Correct pictures runs: which pictures, where their results go and how they are
// written (the options of kivcolor-render), and which correction.
struct KivBatchSettings {
    QStringList Pictures;
    QString OutputFolder;
    KivPictureFormat Format = nullptr;
    int Quality = 90;
    int Depth = 0; // the picture's own, or 8 or 16
    QString Pattern = "{name}";
    bool StripMetadata = false;
    bool StripProfile = false;
    bool UseDocument = true; // the current document's correction, else CorrectionFile
    QString CorrectionFile;
};

// The dialog of File › Correct pictures. The current document's correction is offered when there
// is one (documentName not empty).
class TCorrectPictures : public QDialog {
    Q_OBJECT
public:
    TCorrectPictures(QWidget* parent, const QString& documentName);

    KivBatchSettings Settings() const;
    void SetSettings(const KivBatchSettings& settings);
    void AddPictures(const QStringList& files);
    // Why the settings cannot run yet, or empty; shown below the buttons and keeping Correct off.
    QString Problem() const;

    QListWidget* PictureList;
    QPushButton *AddFiles, *AddFolder, *RemovePictures;
    QLineEdit* OutputEdit;
    QPushButton* OutputChoose;
    QComboBox *FormatBox, *DepthBox;
    QSpinBox* QualityBox;
    QLineEdit* PatternEdit;
    QLabel* PatternExample;
    QCheckBox *CheckBoxMetadata, *CheckBoxProfile;
    QRadioButton *FromDocument, *FromFile;
    QLineEdit* CorrectionEdit;
    QPushButton* CorrectionChoose;
    QLabel* ProblemLabel;
    QPushButton* CorrectButton;

private:
    void Update();
};

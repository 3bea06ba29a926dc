/*
 * Builds the Correct pictures dialog and keeps its controls in step with a KivBatchSettings value.
 * Settings reads every control into the struct, and SetSettings writes one back. Update reruns
 * after each relevant change: it enables the quality and depth choices to suit the format, shows
 * an example result name, and shows the first Problem, which keeps Correct disabled until the
 * settings can run. Pictures come from a file dialog or a folder scan, and names already listed
 * are ignored.
 */
#include "batch/qt/BatchDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "batch/KivBatchNames.h"

namespace {

// Both helpers use QFile's file-name encoding, the same way in each direction, for paths passed
// between Qt and the std::string functions.
QString FromNative(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }
std::string ToNative(const QString& name) { return QFile::encodeName(name).toStdString(); }

} // namespace

TCorrectPictures::TCorrectPictures(QWidget* parent, const QString& documentName)
    : QDialog(parent)
{
    setObjectName("CorrectPicturesDialog");
    setWindowTitle("Correct pictures");
    auto* layout = new QVBoxLayout(this);

    auto* pictures = new QGroupBox("Pictures", this);
    auto* pictureLayout = new QHBoxLayout(pictures);
    PictureList = new QListWidget(pictures);
    PictureList->setObjectName("PictureList");
    // ExtendedSelection lets several pictures be selected and removed at once.
    PictureList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PictureList->setMinimumSize(420, 160);
    pictureLayout->addWidget(PictureList, 1);
    auto* pictureButtons = new QVBoxLayout;
    AddFiles = new QPushButton("Add pictures...", pictures);
    AddFiles->setObjectName("AddFiles");
    AddFolder = new QPushButton("Add folder...", pictures);
    AddFolder->setObjectName("AddFolder");
    RemovePictures = new QPushButton("Remove", pictures);
    RemovePictures->setObjectName("RemovePictures");
    pictureButtons->addWidget(AddFiles);
    pictureButtons->addWidget(AddFolder);
    pictureButtons->addWidget(RemovePictures);
    pictureButtons->addStretch();
    pictureLayout->addLayout(pictureButtons);
    layout->addWidget(pictures);

    auto* results = new QGroupBox("Results", this);
    auto* form = new QFormLayout(results);
    auto* outputRow = new QHBoxLayout;
    OutputEdit = new QLineEdit(results);
    OutputEdit->setObjectName("OutputEdit");
    OutputChoose = new QPushButton("Choose...", results);
    OutputChoose->setObjectName("OutputChoose");
    outputRow->addWidget(OutputEdit, 1);
    outputRow->addWidget(OutputChoose);
    form->addRow("Output folder:", outputRow);
    auto* formatRow = new QHBoxLayout;
    FormatBox = new QComboBox(results);
    FormatBox->setObjectName("FormatBox");
    // Each item carries its format pointer as a const void*, which Settings casts back. The
    // visible text is the format's name, which SetSettings and the default below search for.
    for (KivPictureFormat format : KivPictureFormatsByName())
        FormatBox->addItem(QString::fromUtf8(format->Name), QVariant::fromValue(static_cast<const void*>(format)));
    // The default format is the one KivFirstFormat(true) returns, found by its name.
    FormatBox->setCurrentIndex(FormatBox->findText(QString::fromUtf8(KivFirstFormat(true)->Name)));
    QualityBox = new QSpinBox(results);
    QualityBox->setObjectName("QualityBox");
    QualityBox->setRange(0, 100);
    // 90 matches the KivBatchSettings and KivBatchOptions defaults.
    QualityBox->setValue(90);
    DepthBox = new QComboBox(results);
    DepthBox->setObjectName("DepthBox");
    // Item data is the depth itself; 0 stands for the picture's own depth, as in
    // KivBatchOptions::depth.
    DepthBox->addItem("the picture's own", 0);
    DepthBox->addItem("8 bits", 8);
    DepthBox->addItem("16 bits", 16);
    formatRow->addWidget(FormatBox);
    formatRow->addWidget(new QLabel("Quality:", results));
    formatRow->addWidget(QualityBox);
    formatRow->addWidget(new QLabel("Depth:", results));
    formatRow->addWidget(DepthBox);
    formatRow->addStretch();
    form->addRow("Format:", formatRow);
    // The pattern starts as {name}, the KivBatchSettings default.
    PatternEdit = new QLineEdit("{name}", results);
    PatternEdit->setObjectName("PatternEdit");
    PatternEdit->setToolTip("{name}: the picture's file name without its extension; {n}: its number in the list");
    form->addRow("Name pattern:", PatternEdit);
    PatternExample = new QLabel(results);
    PatternExample->setObjectName("PatternExample");
    form->addRow("", PatternExample);
    CheckBoxMetadata = new QCheckBox("Leave out metadata (EXIF, XMP, IPTC)", results);
    CheckBoxMetadata->setObjectName("CheckBoxMetadata");
    CheckBoxProfile = new QCheckBox("Leave out the color profile", results);
    CheckBoxProfile->setObjectName("CheckBoxProfile");
    form->addRow("", CheckBoxMetadata);
    form->addRow("", CheckBoxProfile);
    layout->addWidget(results);

    auto* correction = new QGroupBox("Correction", this);
    auto* correctionLayout = new QVBoxLayout(correction);
    FromDocument = new QRadioButton(
        documentName.isEmpty() ? QString("The current document's (no document is open)")
                               : "The current document's: " + documentName,
        correction);
    FromDocument->setObjectName("FromDocument");
    // With no document, the document choice is shown but disabled, and the file choice is checked
    // instead below.
    FromDocument->setEnabled(!documentName.isEmpty());
    auto* fileRow = new QHBoxLayout;
    FromFile = new QRadioButton("A correction file:", correction);
    FromFile->setObjectName("FromFile");
    CorrectionEdit = new QLineEdit(correction);
    CorrectionEdit->setObjectName("CorrectionEdit");
    CorrectionChoose = new QPushButton("Choose...", correction);
    CorrectionChoose->setObjectName("CorrectionChoose");
    fileRow->addWidget(FromFile);
    fileRow->addWidget(CorrectionEdit, 1);
    fileRow->addWidget(CorrectionChoose);
    // The group makes the two radio buttons exclusive, so FromFile's toggled signal alone reports
    // a change in either direction.
    auto* group = new QButtonGroup(this);
    group->addButton(FromDocument);
    group->addButton(FromFile);
    (documentName.isEmpty() ? FromFile : FromDocument)->setChecked(true);
    correctionLayout->addWidget(FromDocument);
    correctionLayout->addLayout(fileRow);
    layout->addWidget(correction);

    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName("ProblemLabel");
    ProblemLabel->setWordWrap(true);
    layout->addWidget(ProblemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    CorrectButton = buttons->addButton("Correct", QDialogButtonBox::AcceptRole);
    CorrectButton->setObjectName("CorrectButton");
    CorrectButton->setDefault(true);
    layout->addWidget(buttons);
    // Correct has the AcceptRole, so it closes the dialog through accept; Settings can then be
    // read.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(AddFiles, &QPushButton::clicked, this, [this] {
        const QString filter = QString::fromStdString(KivAnyPictureFilter());
        // A cancelled file dialog returns an empty list, and AddPictures then only refreshes.
        AddPictures(QFileDialog::getOpenFileNames(this, "Add pictures", {}, filter));
    });
    connect(AddFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(this, "Add the pictures of a folder");
        if (folder.isEmpty())
            return;
        // KivPicturesInFolder may throw; its message is shown and nothing from that folder is
        // added.
        try {
            QStringList files;
            for (const std::string& file : KivPicturesInFolder(ToNative(folder)))
                files << FromNative(file);
            AddPictures(files);
        } catch (const std::exception& error) {
            QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(error.what()));
        }
    });
    connect(RemovePictures, &QPushButton::clicked, this, [this] {
        // Deleting the selected items removes them from the list; Update then refreshes the Remove
        // button and the problem.
        qDeleteAll(PictureList->selectedItems());
        Update();
    });
    connect(OutputChoose, &QPushButton::clicked, this, [this] {
        // The folder dialog opens at the folder already typed.
        const QString folder = QFileDialog::getExistingDirectory(this, "Output folder", OutputEdit->text());
        if (!folder.isEmpty())
            OutputEdit->setText(folder);
    });
    connect(CorrectionChoose, &QPushButton::clicked, this, [this] {
        const QString file
            = QFileDialog::getOpenFileName(this, "Correction file", {}, "Correction files (*.kiv);;All files (*)");
        if (!file.isEmpty()) {
            // Choosing a file also selects the file choice.
            CorrectionEdit->setText(file);
            FromFile->setChecked(true);
        }
    });
    // textEdited fires only when the user types, not on setText, so only typing switches to the
    // file choice here.
    connect(CorrectionEdit, &QLineEdit::textEdited, this, [this] { FromFile->setChecked(true); });
    // textChanged fires for typing and setText alike, so SetSettings also reaches Update. Quality,
    // depth and the strip boxes are not connected, since neither the example nor Problem reads
    // them.
    for (QLineEdit* edit : { OutputEdit, PatternEdit, CorrectionEdit })
        connect(edit, &QLineEdit::textChanged, this, &TCorrectPictures::Update);
    connect(FormatBox, &QComboBox::currentIndexChanged, this, &TCorrectPictures::Update);
    connect(FromFile, &QRadioButton::toggled, this, &TCorrectPictures::Update);
    // Brings enabling, the example and the problem in line with the initial state.
    Update();
}

void TCorrectPictures::AddPictures(const QStringList& files)
{
    // An exact text match drops names already listed, including repeats within files, since each
    // name is added before the next is checked.
    for (const QString& file : files)
        if (PictureList->findItems(file, Qt::MatchExactly).isEmpty())
            PictureList->addItem(file);
    Update();
}

KivBatchSettings TCorrectPictures::Settings() const
{
    KivBatchSettings settings;
    // Pictures keep the list's order, which is the order they were added in.
    for (int i = 0; i < PictureList->count(); ++i)
        settings.Pictures << PictureList->item(i)->text();
    settings.OutputFolder = OutputEdit->text();
    // With nothing selected, currentData is invalid and the cast yields a null format.
    settings.Format = static_cast<KivPictureFormat>(FormatBox->currentData().value<const void*>());
    settings.Quality = QualityBox->value();
    settings.Depth = DepthBox->currentData().toInt();
    settings.Pattern = PatternEdit->text();
    settings.StripMetadata = CheckBoxMetadata->isChecked();
    settings.StripProfile = CheckBoxProfile->isChecked();
    settings.UseDocument = FromDocument->isChecked();
    settings.CorrectionFile = CorrectionEdit->text();
    return settings;
}

void TCorrectPictures::SetSettings(const KivBatchSettings& settings)
{
    // Clearing first makes the list exactly settings.Pictures, minus duplicates.
    PictureList->clear();
    AddPictures(settings.Pictures);
    OutputEdit->setText(settings.OutputFolder);
    // A null format keeps the current choice.
    if (settings.Format)
        FormatBox->setCurrentIndex(FormatBox->findText(QString::fromUtf8(settings.Format->Name)));
    QualityBox->setValue(settings.Quality);
    DepthBox->setCurrentIndex(DepthBox->findData(settings.Depth));
    PatternEdit->setText(settings.Pattern);
    CheckBoxMetadata->setChecked(settings.StripMetadata);
    CheckBoxProfile->setChecked(settings.StripProfile);
    CorrectionEdit->setText(settings.CorrectionFile);
    (settings.UseDocument && FromDocument->isEnabled() ? FromDocument : FromFile)->setChecked(true);
    Update();
}

// The checks run in order and the first failing one is returned, so the label shows one problem at
// a time.
QString TCorrectPictures::Problem() const
{
    const KivBatchSettings settings = Settings();
    if (settings.Pictures.isEmpty())
        return "Add the pictures to correct.";
    if (settings.OutputFolder.isEmpty())
        return "Choose the output folder.";
    // isDir is false for a missing path as well as for a file.
    if (!QFileInfo(settings.OutputFolder).isDir())
        return "The output folder \"" + settings.OutputFolder + "\" is not a folder.";
    if (const std::string problem = KivNamePatternProblem(ToNative(settings.Pattern)); !problem.empty())
        return "The " + QString::fromStdString(problem).mid(4) + ".";
    // Only emptiness is checked here, not whether the file exists.
    if (!settings.UseDocument && settings.CorrectionFile.isEmpty())
        return "Choose the correction file.";
    return {};
}

void TCorrectPictures::Update()
{
    const KivBatchSettings settings = Settings();
    // Quality is offered only for formats that take one; a null format disables it.
    QualityBox->setEnabled(settings.Format && settings.Format->Quality);
    const bool deep = KivFormatKeeps16Bits(settings.Format);
    // A 16-bit choice falls back to 8 when the format cannot keep it, before the 16-bit item is
    // disabled.
    if (!deep && DepthBox->currentData().toInt() == 16)
        DepthBox->setCurrentIndex(DepthBox->findData(8));
    // Qt::UserRole - 1 is the item-flags role of the combo box's standard model. 0 disables the
    // 16-bit item, and an invalid QVariant restores its default flags.
    DepthBox->setItemData(DepthBox->findData(16), deep ? QVariant() : QVariant(0), Qt::UserRole - 1);
    RemovePictures->setEnabled(PictureList->count() > 0);
    // The example uses the first picture, or a sample name when the list is empty, with an empty
    // folder so that only the name shows.
    const std::vector<std::string> first = KivBatchOutputNames(
        { settings.Pictures.isEmpty() ? std::string("IMG_0001.jpg") : ToNative(settings.Pictures.front()) }, "",
        ToNative(settings.Pattern), settings.Format);
    PatternExample->setText("For example: " + FromNative(first.front()));
    // Problem re-reads the settings; an empty problem hides the label and enables Correct.
    const QString problem = Problem();
    ProblemLabel->setText(problem);
    ProblemLabel->setVisible(!problem.isEmpty());
    CorrectButton->setEnabled(problem.isEmpty());
}

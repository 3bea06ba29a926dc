/*
 * Builds the match-to-picture dialog and runs the match on request. The constructor keeps only the
 * open pictures of the source's exact size in choices_, in the same order as the combo box items,
 * so RunMatch can look up a choice by the box's current index. RunMatch passes the source, the
 * reference, the pair count and the dialog's own lab_ converter to KivMatchPicture, keeps the
 * result in match_ and shows it through ReportHtml. Changing the reference or the pair count
 * clears hasMatch_ and disables Add pairs, so accept can only follow a successful match with at
 * least one pair.
 */
#include "match/qt/PictureMatchDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/KivError.h"
#include "picture/KivPicture.h"

namespace {

// The report as the dialog shows it: sentences that wrap, and the figures in a table of their own.
QString ReportHtml(const KivPictureMatch& match)
{
    // Each statistic becomes one table row: the mean and the 95th percentile, both with two
    // decimals.
    const auto figures = [](const char* name, const KivDeltaStats& stats) {
        return QString("<tr><td>%1</td><td align=right>%2</td><td align=right>%3</td></tr>")
            .arg(name, QString::number(stats.Mean, 'f', 2), QString::number(stats.P95, 'f', 2));
    };
    // Turns the sampling step into a phrase: step 1 reads "over every pixel", step 4 reads "1
    // pixel in 4 x 4".
    const QString where = match.ReportStep == 1
        ? QString("over every pixel")
        : QString("1 pixel in %1 x %1").arg(match.ReportStep);
    // The chained arg calls fill the markers in ascending order: three numbers for %1 to %3, then
    // the anchors and the sampling phrase for %4 and %5, then the three figure rows for %6 to %8.
    // The anchor text is escaped because the label shows rich text.
    return QString("<p>%1 groups of similar colors, %2 left out (their pixels disagree in the reference).</p>"
                   "<p>%3 pairs; %4.</p>"
                   "<p>ΔE2000 against the reference, %5:</p>"
                   "<table cellspacing=0 cellpadding=2><tr><th></th><th align=right>mean</th>"
                   "<th align=right>95%</th></tr>%6%7%8</table>")
        .arg(match.Groups)
        .arg(match.Inconsistent)
        .arg(match.Pairs.size())
        .arg(QString::fromStdString(KivFormatAnchors(match.Anchors)).toHtmlEscaped(), where)
        .arg(figures("before", match.Before), figures("rendered with the pairs", match.Render),
            figures("best 3 × 3 matrix plus offset", match.MatrixStats));
}

} // namespace

// The dialog keeps a reference to source, so that picture must outlive the dialog; choices_
// likewise holds pointers to the caller's pictures.
KivPictureMatchDialog::KivPictureMatchDialog(
    const KivPicture& source, const std::vector<KivMatchChoice>& others, QWidget* parent)
    : QDialog(parent)
    , source_(source)
{
    setObjectName("PictureMatchDialog");
    setWindowTitle("Match to picture");
    ReferenceBox = new QComboBox(this);
    ReferenceBox->setObjectName("ReferenceBox");
    // Skips null entries, the source itself and any picture of another width or height. An item
    // goes into the box only together with its choice, which keeps the two indexes aligned.
    for (const KivMatchChoice& other : others)
        if (other.Picture && other.Picture != &source && other.Picture->Width() == source.Width()
            && other.Picture->Height() == source.Height()) {
            choices_.push_back(other);
            ReferenceBox->addItem(other.Name);
        }
    PairsBox = new QSpinBox(this);
    PairsBox->setObjectName("PairsBox");
    PairsBox->setRange(1, KivMatchPairsMax);
    PairsBox->setValue(KivMatchPairsDefault);
    MatchButton = new QPushButton("Match", this);
    MatchButton->setObjectName("MatchButton");
    Report = new QLabel(this);
    Report->setObjectName("Report");
    // Wrapped in the dialog's own font: a report never runs off the right edge.
    Report->setWordWrap(true);
    Report->setTextFormat(Qt::RichText);
    Report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Report->setMinimumSize(480, 150);
    Report->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AddButton = new QPushButton("Add pairs", this);
    AddButton->setObjectName("AddButton");
    AddButton->setEnabled(false);
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");

    auto* form = new QFormLayout;
    form->addRow("Reference picture:", ReferenceBox);
    form->addRow("Pairs:", PairsBox);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(MatchButton);
    buttons->addStretch(1);
    buttons->addWidget(AddButton);
    buttons->addWidget(CancelButton);
    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addWidget(Report, 1);
    all->addLayout(buttons);

    // With no candidate, Match and the box are disabled and the report gives the source's size as
    // the reason.
    if (choices_.empty()) {
        Report->setText(QString("No other open picture has the size of this one (%1 x %2 pixels). Open the "
                                "reference, of the same scene and size, first.")
                            .arg(source.Width())
                            .arg(source.Height()));
        MatchButton->setEnabled(false);
        ReferenceBox->setEnabled(false);
    } else {
        Report->setText("Choose the picture whose colors this one should take, then Match.");
    }
    // A new choice makes the last report stale.
    auto stale = [this] {
        // Clears the accepted state and makes Return press Match again, because Add pairs stays
        // disabled until the next run.
        hasMatch_ = false;
        AddButton->setEnabled(false);
        MatchButton->setDefault(true);
    };
    connect(ReferenceBox, &QComboBox::currentIndexChanged, this, stale);
    connect(PairsBox, &QSpinBox::valueChanged, this, stale);
    connect(MatchButton, &QPushButton::clicked, this, &KivPictureMatchDialog::RunMatch);
    connect(AddButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Return presses the default button of the step, not the one that has the focus.
    MatchButton->setAutoDefault(false);
    AddButton->setAutoDefault(false);
    CancelButton->setAutoDefault(false);
    MatchButton->setDefault(true);
}

bool KivPictureMatchDialog::RunMatch()
{
    hasMatch_ = false;
    AddButton->setEnabled(false);
    const int index = ReferenceBox->currentIndex();
    // With no current item, for example when the box is empty, the method returns false and leaves
    // the report unchanged.
    if (index < 0 || index >= static_cast<int>(choices_.size()))
        return false;
    // The wait cursor covers the match and is restored on both the success path and the KivError
    // path.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        match_ = KivMatchPicture(source_, *choices_[index].Picture, PairsBox->value(), lab_);
        hasMatch_ = true;
    } catch (const KivError& error) {
        Report->setText(QString::fromStdString(error.what()));
    }
    QApplication::restoreOverrideCursor();
    if (!hasMatch_)
        return false;
    Report->setText(ReportHtml(match_));
    // A match with no pairs still shows its report but cannot be added; otherwise Add pairs
    // becomes the default button, so Return accepts the match.
    AddButton->setEnabled(!match_.Pairs.empty());
    if (AddButton->isEnabled())
        AddButton->setDefault(true);
    return true;
}

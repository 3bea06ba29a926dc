/*
 * Runs a batch correction of many pictures from the Correct pictures dialog. KivCorrectPictures
 * shows the settings dialog and remembers its choices for the rest of the run. KivStartBatch turns
 * those choices into a correction, checks the name pattern, plans every output name and hands a
 * KivBatchJob to a TBatchProgress window. That window reads the job on a 50 ms timer, updates its
 * bar and count, and cancels on Cancel, Escape or close. Once the job reports Finished it opens a
 * report built from KivBatchReportSummary and KivBatchReportText, emits Finished and deletes
 * itself; its destructor cancels and waits for the job.
 */
#include "batch/qt/BatchRun.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/KivText.h"
#include "batch/KivBatchNames.h"
#include "batch/KivRenderPlan.h"

namespace {

// QFile::encodeName gives the name in the file system's local 8-bit encoding, which is the form
// the batch code works on.
std::string ToNative(const QString& name) { return QFile::encodeName(name).toStdString(); }
// The reverse direction, for display: a native name turned into readable text through
// KivShownName.
QString Shown(const std::string& name) { return QString::fromStdString(KivShownName(name)); }

// The settings of the dialog, as kivcolor-render's options.
KivBatchOptions OptionsOf(const KivBatchSettings& settings)
{
    // Only these four fields come from the dialog; every other field of KivBatchOptions keeps its
    // default value.
    KivBatchOptions options;
    options.quality = settings.Quality;
    options.depth = settings.Depth;
    options.meta.stripMetadata = settings.StripMetadata;
    options.meta.stripProfile = settings.StripProfile;
    return options;
}

// The report of a finished job, in a window of its own.
QDialog* ShowReport(QWidget* parent, const KivBatchJob& job)
{
    // Parented to the progress window's parent, not to the progress window, because the progress
    // window deletes itself right after opening the report.
    auto* report = new QDialog(parent);
    report->setObjectName("BatchReport");
    report->setWindowTitle("Correct pictures");
    // The report frees itself when closed, so a caller may use the returned pointer only until
    // then.
    report->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(report);
    auto* summary = new QLabel(KivBatchReportSummary(job), report);
    summary->setObjectName("ReportSummary");
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto* text = new QPlainTextEdit(KivBatchReportText(job), report);
    text->setObjectName("ReportText");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setMinimumSize(760, 320); // a reason with two full names fits
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, report);
    // The Close button has the reject role, so rejected is the signal that closes the window, and
    // WA_DeleteOnClose then deletes it.
    QObject::connect(buttons, &QDialogButtonBox::rejected, report, &QDialog::reject);
    layout->addWidget(buttons);
    // open() shows the window modally and returns at once, which lets Poll go on to hide and
    // delete the progress window.
    report->open();
    return report;
}

} // namespace

// Takes ownership of the job; the job lives exactly as long as this window.
TBatchProgress::TBatchProgress(QWidget* parent, std::unique_ptr<KivBatchJob> job)
    : QDialog(parent)
    , job_(std::move(job))
{
    setObjectName("BatchProgress");
    setWindowTitle("Correcting pictures");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    CountLabel = new QLabel(this);
    CountLabel->setObjectName("CountLabel");
    CountLabel->setMinimumWidth(360);
    layout->addWidget(CountLabel);
    Bar = new QProgressBar(this);
    Bar->setObjectName("BatchBar");
    // A range of 0 to 0 would turn the bar into a busy indicator, so an empty batch still gets 0
    // to 1.
    Bar->setRange(0, std::max(1, job_->Total()));
    layout->addWidget(Bar);
    auto* buttons = new QDialogButtonBox(this);
    CancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    CancelButton->setObjectName("CancelButton");
    connect(CancelButton, &QPushButton::clicked, this, &TBatchProgress::CancelBatch);
    layout->addWidget(buttons);
    // The window only looks at the job every 50 ms and never blocks waiting for it.
    poll_.setInterval(50);
    connect(&poll_, &QTimer::timeout, this, &TBatchProgress::Poll);
    // The label is filled before the window first shows, rather than staying empty for the first
    // 50 ms.
    Poll();
    poll_.start();
    // The job starts only after the window and its timer are fully set up.
    job_->Start();
}

TBatchProgress::~TBatchProgress()
{
    // Only reached once the job has ended, or when the program ends while it runs: then the
    // pictures under way are finished whole.
    job_->Cancel();
    // Wait blocks until the job's thread has ended, so the job is never destroyed while its thread
    // still uses it.
    job_->Wait();
}

void TBatchProgress::CancelBatch()
{
    // Cancel button, Escape and close can all arrive; only the first of them acts.
    if (job_->Cancelled())
        return;
    job_->Cancel();
    CancelButton->setEnabled(false);
    // Called at once so the label switches to the cancelling text without waiting up to 50 ms for
    // the timer.
    Poll();
}

void TBatchProgress::Poll()
{
    // Done and Total are read while the job's thread keeps working, so the label may lag the job
    // by one poll.
    const int done = job_->Done(), total = job_->Total();
    Bar->setValue(done);
    CountLabel->setText(job_->Cancelled()
            ? QString("Cancelling: the pictures under way are finished, no other is started (%1 of %2 done)")
                  .arg(done)
                  .arg(total)
            : QString("%1 of %2 pictures done").arg(done).arg(total));
    if (!job_->Finished())
        return;
    // The timer is stopped first so Poll cannot run again while the window is being torn down.
    poll_.stop();
    job_->Wait(); // the thread has done its last work: this returns at once
    // The report goes to the parent widget so it outlives this window.
    QDialog* report = ShowReport(parentWidget(), *job_);
    emit Finished(report);
    hide();
    // Poll runs inside this object's own timer slot, so deletion is left to the event loop; the
    // destructor's Cancel and Wait then find the job already ended.
    deleteLater();
}

void TBatchProgress::closeEvent(QCloseEvent* event)
{
    // The window goes when the job has ended; until then closing it cancels.
    if (!job_->Finished()) {
        CancelBatch();
        // Ignoring the event keeps the window open; once the cancelled job ends, Poll closes it.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TBatchProgress::keyPressEvent(QKeyEvent* event)
{
    // QDialog's own Escape handling would reject and close the window; here Escape only cancels,
    // and the event is not passed on.
    if (event->key() == Qt::Key_Escape) {
        CancelBatch();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Counts the results by outcome. Refused counts as failed, and Waiting counts in none of the
// three. Example: 10 pictures with 7 written, 1 failed and 2 cancelled in 3.24 s give "7 of 10
// pictures written in 3.2 s. 1 failed. Cancelled: 2 not corrected."
QString KivBatchReportSummary(const KivBatchJob& job)
{
    int written = 0, failed = 0, cancelled = 0;
    for (const KivBatchPictureResult& result : job.Results()) {
        // A comparison adds 1 when true and 0 when false.
        written += result.Outcome == KivBatchPictureResult::State::Written;
        failed += result.Outcome == KivBatchPictureResult::State::Failed
            || result.Outcome == KivBatchPictureResult::State::Refused;
        cancelled += result.Outcome == KivBatchPictureResult::State::Cancelled;
    }
    QString text = QString("%1 of %2 pictures written in %3 s.")
                       .arg(written)
                       .arg(job.Total())
                       .arg(job.Summary().seconds, 0, 'f', 1);
    if (failed)
        text += QString(" %1 failed.").arg(failed);
    if (cancelled)
        text += QString(" Cancelled: %1 not corrected.").arg(cancelled);
    return text;
}

// Builds three sections, always in the order failed, cancelled, written, whatever the order of the
// results. Within a section, the results keep their order. A section with no entries is left out,
// so a job with no results gives an empty text.
QString KivBatchReportText(const KivBatchJob& job)
{
    using State = KivBatchPictureResult::State;
    QString failed, cancelled, written;
    for (const KivBatchPictureResult& result : job.Results()) {
        switch (result.Outcome) {
        case State::Written:
            // A written picture is listed by its output name, with its notices indented below it.
            written += "  " + Shown(result.Output) + "\n";
            for (const std::string& line : result.Lines) // notices
                written += "    " + QString::fromStdString(line) + "\n";
            break;
        case State::Failed:
        case State::Refused:
            // The lines of a failed or refused picture carry its reason; when there are none, the
            // input name alone stands for it.
            for (const std::string& line : result.Lines)
                failed += "  " + QString::fromStdString(line) + "\n";
            if (result.Lines.empty())
                failed += "  " + Shown(result.Input) + "\n";
            break;
        case State::Cancelled:
        // Pictures the job never started are listed with the cancelled ones.
        case State::Waiting:
            cancelled += "  " + Shown(result.Input) + "\n";
            break;
        }
    }
    QString text;
    if (!failed.isEmpty())
        text += "Failed:\n" + failed + "\n";
    if (!cancelled.isEmpty())
        text += "Not corrected (cancelled):\n" + cancelled + "\n";
    if (!written.isEmpty())
        text += "Written:\n" + written;
    return text;
}

// Any problem fills problem and returns nullptr before a window or job exists. The steps are:
// choose the correction, check the pattern, plan all names, then start.
TBatchProgress* KivStartBatch(QWidget* parent, const KivCorrection* documentCorrection, const KivBatchSettings& settings,
    QString& problem)
{
    KivBatchCorrection correction;
    std::string correctionFile;
    // The document's correction is used only when it is asked for and exists; otherwise the file
    // named in the settings is read, even when UseDocument is set.
    if (settings.UseDocument && documentCorrection) {
        correction.Correction = *documentCorrection;
        // The document's correction goes through the same check as a file's, named in the message
        // as the document's correction.
        correction.Problem = KivBatchCorrectionProblem(correction.Correction, "the document's correction");
    } else {
        correctionFile = ToNative(settings.CorrectionFile);
        correction = KivCorrectionFromFile(correctionFile);
    }
    if (!correction.Problem.empty()) {
        problem = QString::fromStdString(correction.Problem);
        return nullptr;
    }
    // The pattern is rejected before any output name is built from it.
    if (const std::string why = KivNamePatternProblem(ToNative(settings.Pattern)); !why.empty()) {
        problem = QString::fromStdString(why);
        return nullptr;
    }
    // Every result against every picture, the correction file and each other, before anything is written.
    KivPlanFiles files;
    // Stays empty when the document's correction is used, so the plan has no correction file to
    // check against.
    files.Correction = correctionFile;
    for (const QString& picture : settings.Pictures)
        files.Inputs.push_back(ToNative(picture));
    files.Outputs = KivBatchOutputNames(files.Inputs, ToNative(settings.OutputFolder), ToNative(settings.Pattern),
        settings.Format);
    const KivRenderPlan plan = KivPlanOutputs(files);
    auto job = std::make_unique<KivBatchJob>(correction.Correction, plan, OptionsOf(settings));
    // The window takes the job; window modality blocks only the parent's window, not the whole
    // program.
    auto* progress = new TBatchProgress(parent, std::move(job));
    progress->setWindowModality(Qt::WindowModal);
    // show() returns at once: the batch runs on while the caller goes on, and the returned pointer
    // is valid only until the window deletes itself.
    progress->show();
    return progress;
}

// Shows the dialog and, if it is accepted, starts the batch; a start that fails is reported in a
// message box.
void KivCorrectPictures(QWidget* parent, const KivCorrection* documentCorrection, const QString& documentName)
{
    // The choices of the last batch of this run come back.
    static KivBatchSettings last;
    // The statics last only for this run of the program; before the first accepted dialog, the
    // dialog keeps its own defaults.
    static bool haveLast = false;
    // With no document the dialog gets an empty name.
    TCorrectPictures dialog(parent, documentCorrection ? documentName : QString());
    if (haveLast)
        dialog.SetSettings(last);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The choices are kept before the start, so they come back even when the start fails.
    last = dialog.Settings();
    haveLast = true;
    QString problem;
    if (!KivStartBatch(parent, documentCorrection, last, problem))
        QMessageBox::critical(parent, "Correct pictures", problem);
}

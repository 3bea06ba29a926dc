#pragma once
#include <memory>

#include <QDialog>
#include <QString>
#include <QTimer>

#include "batch/KivBatchJob.h"
#include "batch/qt/BatchDialog.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The progress window of a batch. The job runs on its own thread; this window looks at it
// (a timer, never waiting for it), cancels it on request, and once it has ended shows the report
// and closes. Closing it cancels too.
class TBatchProgress : public QDialog {
    Q_OBJECT
public:
    TBatchProgress(QWidget* parent, std::unique_ptr<KivBatchJob> job);
    ~TBatchProgress() override;

    KivBatchJob& Job() { return *job_; }
    void CancelBatch();

    QLabel* CountLabel;
    QProgressBar* Bar;
    QPushButton* CancelButton;

signals:
    // The job has ended; the report is open.
    void Finished(QDialog* report);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Poll();

    std::unique_ptr<KivBatchJob> job_;
    QTimer poll_;
};

// The closing report: what was written, what failed and why, what a cancel left undone.
QString KivBatchReportText(const KivBatchJob& job);
QString KivBatchReportSummary(const KivBatchJob& job);

// Plans the results of the settings with the correction (or the settings' file) and starts
// them beside the window; nullptr with the reason in problem when nothing can start.
TBatchProgress* KivStartBatch(QWidget* parent, const KivCorrection* documentCorrection, const KivBatchSettings& settings,
    QString& problem);

// File › Correct pictures: the dialog, then the batch. documentCorrection is the current
// document's correction (nullptr without a document), documentName its title.
void KivCorrectPictures(QWidget* parent, const KivCorrection* documentCorrection, const QString& documentName);

#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include "match/KivChartReference.h"
#include "match/KivMatchChart.h"
#include "match/KivMatchLab.h"

class KivPicture;
class QLabel;
class QPushButton;
class QSlider;
class QTableWidget;

// The picture fitted into the widget with the chart over it: the corners clicked so far, and
// once all four are there, the grid through the patch centres and each sampling square
// (red where the patch is left out). Clicks set the next corner; with all four set, a
// corner near the click follows the mouse.
class KivChartView : public QWidget {
    Q_OBJECT
public:
    KivChartView(const QImage& picture, QWidget* parent = nullptr);

    std::vector<QPointF> Corners; // picture pixels, in the order clicked
    const KivChartGeometry* Geometry = nullptr;
    const KivChartMatch* Match = nullptr;
    double Size = KivChartSizeDefault;

    QPointF ToPicture(QPointF point) const;
    QPointF ToView(QPointF point) const;
    void Clear();

signals:
    void CornersChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage picture_;
    QImage shown_; // scaled to the widget once per size
    double scale_ = 1;
    QPointF offset_;
    int dragging_ = -1;
};

// Edit > Match color chart: four clicks on the corner patches of the chart, a sampling size,
// the reference, and the table of the match; "Add pairs" accepts it.
class KivChartDialog : public QDialog {
    Q_OBJECT
public:
    // icc: the picture's own profile, through which its colors are read (sRGB when empty).
    explicit KivChartDialog(const KivPicture& picture, QWidget* parent = nullptr, const std::vector<std::uint8_t>& icc = {});
    ~KivChartDialog() override;

    KivChartView* View;
    QLabel* Prompt;
    QLabel* ReferenceLabel;
    QPushButton* ReferenceButton;
    QPushButton* ResetButton;
    QSlider* SizeSlider;
    QLabel* SizeLabel;
    QTableWidget* Table;
    QLabel* Summary;
    QPushButton* AddButton;
    QPushButton* CancelButton;

    // A click at a picture point, as the view takes it.
    void ClickPicture(QPointF point);
    // Reads a CGATS reference; shows what is wrong and keeps the current one on failure.
    bool LoadReference(const QString& fileName);
    // Corners, geometry, match and table, from the current state.
    void Refresh();
    bool HasMatch() const { return hasMatch_; }
    const KivChartMatch& Match() const { return match_; }

private:
    void ChooseReference();
    // Puts the grid where the chart is found, or clears it for four clicks.
    void FindChart();
    void ShowPrompt(const QString& problem = {});
    void FillTable();

    const KivPicture& picture_;
    KivLabConverter lab_;
    KivChartReference reference_;
    std::unique_ptr<KivChartGeometry> geometry_;
    KivChartMatch match_;
    bool hasMatch_ = false;
    bool widthsFitted_ = false; // the columns fitted to a table with a match
    bool found_ = false;        // the corners are where the chart was found
    bool orderChecked_ = false; // the four corners' order was checked against the colors
    QString orderNote_;         // what that check changed
};

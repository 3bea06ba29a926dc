/*
 * Lets the user lay a colour chart's grid over a picture, samples each patch, compares the samples
 * with a reference chart and shows the result as an overlay, a table and a summary. KivChartView
 * holds the corner points in picture pixels and emits CornersChanged on each click or drag; the
 * dialog connects that signal, the size slider and the reset button to Refresh. Refresh rebuilds
 * the geometry and the match, and then points the view's Geometry and Match at the dialog's own
 * geometry_ and match_ so paintEvent can draw them. The constructor first tries FindChart, so a
 * chart found automatically arrives with four corners already placed.
 */
#include "match/qt/ChartDialog.h"

#include <cmath>

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include "base/KivError.h"
#include "match/KivFindChart.h"
#include "picture/KivPicture.h"

namespace {

// Press within this many view pixels of a corner to move it.
constexpr double GrabDistance = 12;

// The QImage is built on the picture's own buffer, stride included, without copying it, so the
// picture must outlive the view. An empty picture gives a null image, and the view then paints
// only its background.
QImage Wrap(const KivPicture& picture)
{
    if (picture.Empty())
        return {};
    return QImage(picture.Data(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
}

// Each channel is rounded to the nearest integer, halves away from zero: 127.5 becomes 128.
QColor ColorOf(const double rgb[3])
{
    return QColor(static_cast<int>(std::lround(rgb[0])), static_cast<int>(std::lround(rgb[1])),
        static_cast<int>(std::lround(rgb[2])));
}

// Shows a colour as rounded channels separated by spaces, for example 12.4, 200.6, 34 gives "12
// 201 34".
QString Triple(const double rgb[3])
{
    return QString("%1 %2 %3").arg(std::lround(rgb[0])).arg(std::lround(rgb[1])).arg(std::lround(rgb[2]));
}

// NaN, a ΔE with no value, shows as "-"; any other value shows with two decimals, 1.236 as "1.24".
QString Delta(double value) { return std::isnan(value) ? QString("-") : QString::number(value, 'f', 2); }

// Sampled | reference | after, side by side.
QPixmap Swatches(const double* sampled, const double* reference, const double* after)
{
    // Three cells of 18 x 16 make 54 pixels across; a null colour pointer paints its cell light
    // grey, for a missing sample or a patch left out.
    QPixmap pixmap(54, 16);
    QPainter painter(&pixmap);
    const double* colors[3] = { sampled, reference, after };
    for (int i = 0; i < 3; ++i)
        painter.fillRect(i * 18, 0, 18, 16, colors[i] ? ColorOf(colors[i]) : QColor(Qt::lightGray));
    return pixmap;
}

// Table column indices in display order; ColumnCount, the last value, is the number of columns
// (6).
enum Column { PatchColumn, SampledColumn, ReferenceColumn, BeforeColumn, AfterColumn, SwatchColumn, ColumnCount };

} // namespace

KivChartView::KivChartView(const QImage& picture, QWidget* parent)
    : QWidget(parent)
    , picture_(picture)
{
    setObjectName("ChartView");
    setMinimumSize(360, 240);
    // With tracking off, Qt sends move events only while a button is held, so mouseMoveEvent acts
    // only during a drag.
    setMouseTracking(false);
}

// Geometry and Match stay set here, but paintEvent draws the grid only with four corners, so
// clearing the corners hides it.
void KivChartView::Clear()
{
    Corners.clear();
    dragging_ = -1;
    update();
}

// ToView maps picture to view as point * scale_ + offset_, and ToPicture inverts it. With scale
// 0.5 and offset (10.25, 20.25), picture point (100, 40) lies at view (60.25, 40.25).
QPointF KivChartView::ToPicture(QPointF point) const { return (point - offset_) / scale_; }
QPointF KivChartView::ToView(QPointF point) const { return point * scale_ + offset_; }

void KivChartView::resizeEvent(QResizeEvent*)
{
    if (picture_.isNull())
        return;
    // The whole picture fits with its aspect kept. A 4000 x 2000 picture in an 800 x 600 widget
    // gives scale min(0.2, 0.3) = 0.2, a shown size of 800 x 400 and an offset of (0.1, 100.1).
    scale_ = std::min(double(width()) / picture_.width(), double(height()) / picture_.height());
    // Picture pixel x lies at its centre: the shown picture spans -0.5 .. width - 0.5.
    const QSize size(std::max(1, int(picture_.width() * scale_)), std::max(1, int(picture_.height() * scale_)));
    // Scaling is done once per resize, so each paint only draws the cached image.
    shown_ = picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The half scaled pixel puts the centre of picture pixel 0 at offset_, which matches the -0.5
    // edge drawn in paintEvent.
    offset_ = QPointF((width() - size.width()) / 2.0 + 0.5 * scale_, (height() - size.height()) / 2.0 + 0.5 * scale_);
}

void KivChartView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Dark));
    if (shown_.isNull())
        return;
    // Drawn half a scaled pixel up and left of offset_, so the image's edge falls at picture
    // coordinate -0.5.
    painter.drawImage(QPointF(offset_.x() - 0.5 * scale_, offset_.y() - 0.5 * scale_), shown_);
    painter.setRenderHint(QPainter::Antialiasing);
    // The grid needs both the geometry set by Refresh and all four corners; a failed Refresh
    // leaves Geometry null and draws only the corners.
    if (Geometry && Corners.size() == 4) {
        // The grid through the patch centres.
        painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
        const int rows = Geometry->Rows(), columns = Geometry->Columns();
        for (int r = 0; r < rows; ++r)
            painter.drawLine(ToView({ Geometry->Center(r, 0).X, Geometry->Center(r, 0).Y }),
                ToView({ Geometry->Center(r, columns - 1).X, Geometry->Center(r, columns - 1).Y }));
        for (int c = 0; c < columns; ++c)
            painter.drawLine(ToView({ Geometry->Center(0, c).X, Geometry->Center(0, c).Y }),
                ToView({ Geometry->Center(rows - 1, c).X, Geometry->Center(rows - 1, c).Y }));
        // Each sampling square, red where the patch is left out.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                KivPointD square[4];
                Geometry->Square(r, c, Size, square);
                QPolygonF polygon;
                for (const KivPointD& p : square)
                    polygon << ToView({ p.X, p.Y });
                // Rows of the match are in row-major patch order. Squares with no match, or with
                // an index beyond its rows, are drawn as usable (yellow).
                const std::size_t index = static_cast<std::size_t>(r) * columns + c;
                const bool usable = !Match || index >= Match->Rows.size() || Match->Rows[index].Usable;
                painter.setPen(QPen(usable ? QColor(255, 255, 0) : QColor(255, 40, 40), 2));
                painter.drawPolygon(polygon);
            }
    }
    // The corners, numbered in the order of the clicks.
    for (std::size_t i = 0; i < Corners.size(); ++i) {
        const QPointF at = ToView(Corners[i]);
        // A wide black ring under a thin white one keeps each corner visible on both light and
        // dark patches.
        painter.setPen(QPen(Qt::black, 3));
        painter.drawEllipse(at, 6, 6);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.drawEllipse(at, 6, 6);
        painter.drawText(at + QPointF(9, -7), QString::number(i + 1));
    }
}

void KivChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    // With four corners set, a press only grabs the nearest corner within GrabDistance view
    // pixels. Because the test is <=, a later corner wins a tie, and a press farther away grabs
    // nothing and adds no corner.
    if (Corners.size() == 4) {
        double nearest = GrabDistance;
        for (int i = 0; i < 4; ++i) {
            const QPointF d = ToView(Corners[i]) - at;
            const double distance = std::hypot(d.x(), d.y());
            if (distance <= nearest) {
                nearest = distance;
                dragging_ = i;
            }
        }
        return;
    }
    // With fewer than four corners, the click becomes the next corner, stored in picture pixels so
    // it survives resizing.
    Corners.push_back(ToPicture(at));
    update();
    emit CornersChanged();
}

void KivChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ < 0)
        return;
    Corners[dragging_] = ToPicture(event->position());
    update();
    emit CornersChanged();
}

// Any button's release ends the drag, so later moves are ignored until a new grab.
void KivChartView::mouseReleaseEvent(QMouseEvent*) { dragging_ = -1; }

// lab_ is declared before reference_ in the class, so it is built first and the default
// ColorChecker reference can be read through the picture's profile.
KivChartDialog::KivChartDialog(const KivPicture& picture, QWidget* parent, const std::vector<std::uint8_t>& icc)
    : QDialog(parent)
    , picture_(picture)
    , lab_(icc)
    , reference_(KivColorChecker24(lab_))
{
    setObjectName("ChartDialog");
    setWindowTitle("Match color chart");
    View = new KivChartView(Wrap(picture), this);
    Prompt = new QLabel(this);
    Prompt->setObjectName("Prompt");
    Prompt->setWordWrap(true);
    ReferenceLabel = new QLabel(this);
    ReferenceLabel->setObjectName("ReferenceLabel");
    ReferenceButton = new QPushButton("Reference file...", this);
    ReferenceButton->setObjectName("ReferenceButton");
    ResetButton = new QPushButton("Click the corners again", this);
    ResetButton->setObjectName("ResetButton");
    SizeSlider = new QSlider(Qt::Horizontal, this);
    SizeSlider->setObjectName("SizeSlider");
    // The slider works in hundredths of the size constants, so 0.35 becomes 35; Refresh divides by
    // 100 again.
    SizeSlider->setRange(int(std::lround(KivChartSizeMin * 100)), int(std::lround(KivChartSizeMax * 100)));
    SizeSlider->setValue(int(std::lround(KivChartSizeDefault * 100)));
    SizeLabel = new QLabel(this);
    SizeLabel->setObjectName("SizeLabel");
    Table = new QTableWidget(0, ColumnCount, this);
    Table->setObjectName("Table");
    Table->setHorizontalHeaderLabels({ "Patch", "Sampled", "Reference", "ΔE before", "ΔE after", "Sampled | reference | after" });
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionMode(QAbstractItemView::NoSelection);
    // Widths fitted once per layout of the table, not at every refresh: fitting them measures
    // every cell, and the table follows the size slider.
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Table->setMinimumWidth(560);
    Summary = new QLabel(this);
    Summary->setObjectName("Summary");
    Summary->setWordWrap(true);
    AddButton = new QPushButton("Add pairs", this);
    AddButton->setObjectName("AddButton");
    CancelButton = new QPushButton("Cancel", this);
    CancelButton->setObjectName("CancelButton");

    auto* referenceRow = new QHBoxLayout;
    referenceRow->addWidget(ReferenceLabel, 1);
    referenceRow->addWidget(ReferenceButton);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(SizeLabel);
    sizeRow->addWidget(SizeSlider, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ResetButton);
    buttons->addStretch(1);
    buttons->addWidget(AddButton);
    buttons->addWidget(CancelButton);
    auto* right = new QVBoxLayout;
    right->addLayout(referenceRow);
    right->addWidget(Table, 1);
    right->addWidget(Summary);
    auto* left = new QVBoxLayout;
    left->addWidget(Prompt);
    left->addWidget(View, 1);
    left->addLayout(sizeRow);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 3);
    columns->addLayout(right, 2);
    auto* all = new QVBoxLayout(this);
    all->addLayout(columns, 1);
    all->addLayout(buttons);
    resize(1180, 640);

    // Every corner change and every slider move runs Refresh again: geometry, match, prompt and
    // table.
    connect(View, &KivChartView::CornersChanged, this, &KivChartDialog::Refresh);
    connect(SizeSlider, &QSlider::valueChanged, this, &KivChartDialog::Refresh);
    // Clearing found_ makes the prompt ask for clicks again, and Refresh resets the order check
    // because fewer than four corners remain.
    connect(ResetButton, &QPushButton::clicked, this, [this] {
        View->Clear();
        found_ = false;
        Refresh();
    });
    connect(ReferenceButton, &QPushButton::clicked, this, &KivChartDialog::ChooseReference);
    connect(AddButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    AddButton->setDefault(true);
    // FindChart runs before the first Refresh, so corners it finds are matched at once.
    FindChart();
    Refresh();
}

void KivChartDialog::FindChart()
{
    View->Clear();
    const KivChartFound found = KivFindChart(picture_, reference_);
    found_ = found.Found;
    // A chart found by its colours needs no order check, so Refresh skips the orientation step for
    // these corners.
    orderChecked_ = found.Found; // found in the order the colors show
    orderNote_.clear();
    if (found.Found)
        for (const KivPointD& corner : found.Corners)
            View->Corners.push_back({ corner.X, corner.Y });
}

KivChartDialog::~KivChartDialog() = default;

// Unlike a press in the view, this emits no CornersChanged and calls Refresh directly; clicks past
// the fourth corner are ignored.
void KivChartDialog::ClickPicture(QPointF point)
{
    if (View->Corners.size() >= 4)
        return;
    View->Corners.push_back(point);
    View->update();
    Refresh();
}

void KivChartDialog::ChooseReference()
{
    const QString fileName = QFileDialog::getOpenFileName(this, "Chart reference", {}, "CGATS files (*.txt *.cgats *.cie *.it8);;All files (*)");
    // An empty name means the file dialog was cancelled.
    if (!fileName.isEmpty())
        LoadReference(fileName);
}

// reference_ is replaced only after the whole file has been read, so any std::exception leaves the
// current reference and grid untouched. The title shown becomes the file name without its folder.
bool KivChartDialog::LoadReference(const QString& fileName)
{
    try {
        KivChartReference reference = KivReadCgatsFile(QFile::encodeName(fileName).toStdString(), lab_);
        reference.Title = QFileInfo(fileName).fileName().toStdString();
        reference_ = std::move(reference);
    } catch (const std::exception& error) {
        QMessageBox::warning(this, "Match color chart", QString::fromStdString(error.what()));
        return false;
    }
    FindChart(); // the grid of another chart starts again
    Refresh();
    return true;
}

void KivChartDialog::ShowPrompt(const QString& problem)
{
    const int count = static_cast<int>(View->Corners.size());
    const int rows = reference_.Rows, columns = reference_.Columns;
    // Corner patch names, clockwise from the reference's top left: top right, bottom right, bottom
    // left. While count is below 4, names[count] is the patch for the next click.
    const std::string names[4] = { reference_.At(0, 0).Name, reference_.At(0, columns - 1).Name,
        reference_.At(rows - 1, columns - 1).Name, reference_.At(rows - 1, 0).Name };
    // Order of priority: a given problem, then a found chart, then the reorder note, then the next
    // click, then the drag hint.
    if (!problem.isEmpty())
        Prompt->setText(problem);
    else if (count == 4 && found_)
        Prompt->setText(QString("The chart was found: its corner patches are %1, %2, %3 and %4. Drag a corner to "
                                "correct the grid, or click the corners again.")
                            .arg(QString::fromStdString(names[0]), QString::fromStdString(names[1]),
                                QString::fromStdString(names[2]), QString::fromStdString(names[3])));
    else if (!orderNote_.isEmpty())
        Prompt->setText(orderNote_);
    else if (count < 4)
        Prompt->setText(QString("Click the centre of the %1 patch (corner %2 of 4).")
                            .arg(QString::fromStdString(names[count]))
                            .arg(count + 1));
    else
        Prompt->setText("Drag a corner to move the grid; the squares are sampled.");
}

void KivChartDialog::Refresh()
{
    View->Size = SizeSlider->value() / 100.0;
    SizeLabel->setText(QString("Sampling size: %1 %").arg(SizeSlider->value()));
    ReferenceLabel->setText(QString("Reference: %1 (%2 x %3)")
                                .arg(QString::fromStdString(reference_.Title))
                                .arg(reference_.Rows)
                                .arg(reference_.Columns));
    // The pointers are cleared before geometry_ is replaced, so the view never draws a freed
    // geometry; if a KivError is thrown they stay null and hasMatch_ stays false.
    hasMatch_ = false;
    View->Geometry = nullptr;
    View->Match = nullptr;
    QString problem;
    // Dropping below four corners resets the order check, so the next fourth corner is checked
    // again.
    if (View->Corners.size() < 4) {
        orderChecked_ = false;
        orderNote_.clear();
    }
    if (View->Corners.size() == 4) {
        KivPointD corners[4];
        for (int i = 0; i < 4; ++i)
            corners[i] = { View->Corners[i].x(), View->Corners[i].y() };
        try {
            QString orderProblem;
            if (!orderChecked_) {
                // Once, as the fourth corner is set: a drag afterwards keeps its corner. Until
                // an order fits, each change of the corners checks again.
                KivChartGeometry(corners, reference_.Rows, reference_.Columns, picture_.Width(), picture_.Height());
                const KivChartOrientation orientation = KivOrientChart(picture_, corners, reference_, View->Size);
                orderProblem = QString::fromStdString(orientation.Problem);
                // orderChecked_ becomes true only when the orientation reports no problem, so each
                // later change checks again until an order fits.
                orderChecked_ = orderProblem.isEmpty();
                // The reordered corners are written back to the view, so later drags move corners
                // in the chart's order.
                if (orientation.Reordered) {
                    for (int i = 0; i < 4; ++i) {
                        corners[i] = orientation.Corners[i];
                        View->Corners[i] = { corners[i].X, corners[i].Y };
                    }
                    orderNote_ = "The corners were clicked in another order than the chart's colors show: they are "
                                 "taken in the chart's order. Drag a corner to move the grid.";
                }
            }
            geometry_ = std::make_unique<KivChartGeometry>(
                corners, reference_.Rows, reference_.Columns, picture_.Width(), picture_.Height());
            match_ = KivMatchChart(picture_, *geometry_, reference_, View->Size, lab_);
            hasMatch_ = true;
            View->Geometry = geometry_.get();
            View->Match = &match_;
            // A problem reported by the match takes precedence over one from the order check.
            if (!match_.Problem.empty())
                problem = QString::fromStdString(match_.Problem);
            else if (!orderProblem.isEmpty())
                problem = orderProblem;
        } catch (const KivError& error) {
            problem = QString::fromStdString(error.what());
        }
    }
    ShowPrompt(problem);
    FillTable();
    // "Add pairs" is enabled only for a match with no problem from the match, the order check or
    // an exception.
    AddButton->setEnabled(hasMatch_ && match_.Problem.empty() && problem.isEmpty());
    View->update();
}

void KivChartDialog::FillTable()
{
    const int patches = static_cast<int>(reference_.Patches.size());
    // One row per patch, plus Mean and Maximum: 24 patches give 26 rows.
    const int rows = patches + 2;
    // Decided before the row count changes. Widths are fitted when the table is resized, or when a
    // match first appears after a fit made without one.
    const bool fit = Table->rowCount() != rows || (hasMatch_ && !widthsFitted_);
    if (Table->rowCount() != rows) {
        Table->setRowCount(rows);
        // Items are created only where missing, so the set lambda never meets a null item.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < ColumnCount; ++c)
                if (!Table->item(r, c))
                    Table->setItem(r, c, new QTableWidgetItem);
        widthsFitted_ = false;
    }
    auto set = [this](int row, int column, const QString& text) { Table->item(row, column)->setText(text); };
    for (int i = 0; i < patches; ++i) {
        const KivChartPatch& patch = reference_.Patches[i];
        set(i, PatchColumn, QString::fromStdString(patch.Id + "  " + (patch.Name == patch.Id ? "" : patch.Name)));
        set(i, ReferenceColumn, Triple(patch.Rgb));
        if (!hasMatch_) {
            for (int c : { SampledColumn, BeforeColumn, AfterColumn })
                set(i, c, "");
            Table->item(i, SwatchColumn)->setData(Qt::DecorationRole, Swatches(nullptr, patch.Rgb, nullptr));
            continue;
        }
        // match_.Rows is indexed like reference_.Patches, one row per patch in the same order.
        const KivChartRow& row = match_.Rows[i];
        set(i, SampledColumn, Triple(row.Sampled));
        set(i, BeforeColumn, Delta(row.DeltaBefore));
        set(i, AfterColumn, row.Usable ? Delta(row.DeltaAfter) : QString("left out: ") + QString::fromStdString(row.Why));
        Table->item(i, AfterColumn)->setForeground(row.Usable ? palette().color(QPalette::Text) : QColor(200, 0, 0));
        Table->item(i, SwatchColumn)
            ->setData(Qt::DecorationRole, Swatches(row.Sampled, row.Reference, row.Usable ? row.After : nullptr));
    }
    set(patches, PatchColumn, "Mean");
    set(patches + 1, PatchColumn, "Maximum");
    set(patches, BeforeColumn, hasMatch_ ? Delta(match_.MeanBefore) : "");
    set(patches, AfterColumn, hasMatch_ ? Delta(match_.MeanAfter) : "");
    set(patches + 1, BeforeColumn, hasMatch_ ? Delta(match_.MaxBefore) : "");
    set(patches + 1, AfterColumn, hasMatch_ ? Delta(match_.MaxAfter) : "");
    if (fit) {
        Table->resizeColumnsToContents();
        // A fit made without a match, with empty columns, leaves widthsFitted_ false, so the first
        // match fits the widths again.
        widthsFitted_ = hasMatch_;
    }
    if (!hasMatch_) {
        Summary->setText("ΔE2000 before: the sampled color against the reference; after: the correction fitted "
                         "without the patch, at the patch.");
        return;
    }
    // The first two arg calls fill %1 and %2; the multi-argument arg then fills %3 to %9 in order.
    // The anchors text is used from its tenth character on.
    Summary->setText(QString("%1 of %2 patches used. Mean ΔE2000 %3 before, %4 after (a 3 x 3 matrix: %5); "
                             "maximum %6 before, %7 after (matrix: %8). After: fitted without the patch itself. "
                             "Anchors: %9.")
                         .arg(match_.Usable)
                         .arg(patches)
                         .arg(Delta(match_.MeanBefore), Delta(match_.MeanAfter), Delta(match_.MeanMatrix),
                             Delta(match_.MaxBefore), Delta(match_.MaxAfter), Delta(match_.MaxMatrix),
                             QString::fromStdString(KivFormatAnchors(match_.Anchors).substr(9))));
    // UsesMatrix adds a note that the pairs follow the 3 x 3 matrix rather than the fitted
    // correction.
    if (match_.UsesMatrix)
        Summary->setText(Summary->text() + " The pairs follow the 3 x 3 matrix: it does better by leave-one-out.");
}

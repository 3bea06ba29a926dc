/*
 * Loads the About picture once, writes VersionText onto it and paints it with an OK button image
 * chosen by OkRaised. A press on the button lowers it, and the next release accepts the dialog;
 * Return, Enter and Space accept it from the key handler. AboutBox points at the latest box built
 * until that box is destroyed.
 */
#include "document/qt/About.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "engine/qt/Progr.h"
#include "resources/KivResources.h"

TAboutBox* AboutBox = nullptr;
QString TAboutBox::VersionText = QStringLiteral(KIV_VERSION);

namespace {

class AboutPaintBox : public QWidget {
public:
    explicit AboutPaintBox(TAboutBox* box)
        : QWidget(box)
        , box_(box)
    { }

protected:
    // The paint box keeps no state: paint, press and release go straight to the dialog's handlers.
    void paintEvent(QPaintEvent*) override { box_->PaintBox1Paint(); }
    void mousePressEvent(QMouseEvent* event) override { box_->PaintBox1MouseDown(event->position().toPoint()); }
    void mouseReleaseEvent(QMouseEvent*) override { box_->PaintBox1MouseUp(); }

private:
    TAboutBox* box_;
};

// Top-left of the OK images on the paint box; also the corner of the press test's rectangle.
const QPoint OkPlace(176, 98);

} // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("AboutBox");
    setWindowTitle("About Kiv Color");
    PaintBox1 = new AboutPaintBox(this);
    PaintBox1->setObjectName("PaintBox1");
    PaintBox1->setGeometry(0, 0, 256, 128);
    setFixedSize(256, 128);
    FormCreate();
    AboutBox = this;
}

TAboutBox::~TAboutBox()
{
    // A newer box may have taken the pointer, so only the box it names clears it.
    if (AboutBox == this)
        AboutBox = nullptr;
}

void TAboutBox::FormCreate()
{
    AboutPicture = KivLoadBitmapResource(1002);
    if (!AboutPicture.isNull()) {
        QPainter painter(&AboutPicture);
        // The face the word "Version" is drawn in on the picture.
        QFont font("DejaVu Sans");
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Drawn into the picture once, so a later change to VersionText shows only in a box built
        // after it.
        painter.drawText(QRect(174, 45, AboutPicture.width() - 174, AboutPicture.height() - 45),
            Qt::AlignLeft | Qt::AlignTop, VersionText);
    }
    OkUp = KivLoadBitmapResource(1003);
    OkDown = KivLoadBitmapResource(1004);
}

void TAboutBox::FormShow()
{
    // Each show starts with the button up, even after a press in an earlier showing.
    OkRaised = true;
    // Centred over the window it belongs to.
    if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
        move(KivCenterOver(owner->frameGeometry().topLeft(), owner->frameGeometry().size(), frameGeometry().size()));
    PaintBox1->update();
}

void TAboutBox::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TAboutBox::PaintBox1Paint()
{
    QPainter painter(PaintBox1);
    painter.drawImage(0, 0, AboutPicture);
    painter.drawImage(OkPlace, OkRaised ? OkUp : OkDown);
}

void TAboutBox::PaintBox1MouseDown(QPoint point)
{
    // The rectangle takes OkUp's size; a null OkUp gives an empty one, which no press falls in.
    if (QRect(OkPlace, OkUp.size()).contains(point)) {
        OkRaised = false;
        PaintBox1->update();
    }
}

void TAboutBox::PaintBox1MouseUp()
{
    // Only a press that began on the button lowers it.
    if (!OkRaised)
        accept();
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    // The drawn button takes no focus, so the keys of a focused OK button come here.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        accept();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

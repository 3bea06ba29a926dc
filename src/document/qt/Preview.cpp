#include "document/qt/Preview.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>

#include "picture/KivPicture.h"

TMDIPreview::TMDIPreview(QWidget* owner, const KivPicture& picture)
    : QMdiSubWindow(nullptr,
        Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::WindowCloseButtonHint)
{
    Q_UNUSED(owner); // the caller adds the window to its MDI area
    setAttribute(Qt::WA_DeleteOnClose);
    Image1 = new QLabel;
    Image1->setObjectName("Image1");
    Image1->setContentsMargins(0, 0, 0, 0);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (!picture.Empty()) {
        const QImage wrapped(
            picture.Data(), picture.Width(), picture.Height(), picture.Stride(), QImage::Format_BGR888);
        Image1->setPixmap(QPixmap::fromImage(wrapped.convertToFormat(QImage::Format_RGB32)));
    }
    Image1->setFixedSize(std::max(picture.Width(), 1), std::max(picture.Height(), 1));
    setWidget(Image1);
    FitToPicture();
}

// The client area is the picture; the window can neither grow nor shrink. The frame's margins are
// known once the window is in its MDI area, so this runs again when it is shown.
void TMDIPreview::FitToPicture() { setFixedSize(Image1->size().grownBy(contentsMargins())); }

void TMDIPreview::showEvent(QShowEvent* event)
{
    FitToPicture();
    QMdiSubWindow::showEvent(event);
}

TMDIPreview::~TMDIPreview() = default;

#include "resources/KivResources.h"

#include <QString>

static void KivInitResources()
{
    // The images live in the static UI library: its resource object is linked only when
    // something refers to it.
    static const bool done = [] {
        Q_INIT_RESOURCE(KivResources);
        return true;
    }();
    (void)done;
}

QImage KivLoadBitmapResource(int id)
{
    if (id < 1000 || id > 1005)
        return {};
    KivInitResources();
    // Opaque 24-bit pictures, as the painters that use them expect.
    QImage image(QStringLiteral(":/bitmaps/%1.png").arg(id));
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QImage KivLoadToolBarImage(int index)
{
    if (index < 0 || index > 12)
        return {};
    KivInitResources();
    QImage image(QStringLiteral(":/toolbar/%1.png").arg(index));
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

// What the document's file carried besides its pixels: kept for saving, shown in the status bar,
// and its profile used to show the picture's colors right.
#include <QLabel>
#include <QStatusBar>

#include "document/qt/ChildWin.h"
#include "picture/KivColorProfile.h"

void TMDIChild::SetPictureMeta(const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile)
{
    Meta = meta;
    if (ImageShow)
        ImageShow->SetDisplay(KivDisplayTransform::Create(Meta, displayProfile));
    PaintBox2->update(); // the pair swatches
    QStringList notes;
    const std::string profile = KivProfileName(Meta);
    if (!profile.empty())
        notes << QString::fromStdString(profile);
    if (Meta.Dropped)
        notes << "Metadata dropped (unreadable)";
    if (!MetaLabel) {
        MetaLabel = new QLabel(StatusBar1);
        MetaLabel->setObjectName("MetaLabel");
        StatusBar1->addPermanentWidget(MetaLabel);
    }
    MetaLabel->setText(notes.join("  "));
    MetaLabel->setVisible(!notes.isEmpty());
}

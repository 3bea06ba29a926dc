// What the document's file carried besides its pixels: kept for saving, shown in the status bar,
// and its profile used to show the picture's colors right.
#include <QLabel>
#include <QStatusBar>

#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"
#include "picture/KivColorProfile.h"
#include "picture/KivPictureIo.h"

void TMDIChild::SetPictureMeta(const KivPictureMeta& meta, const std::vector<std::uint8_t>& displayProfile)
{
    Model_->Apply([&meta](KivDocument& document) { return document.SetMeta(meta); });
    if (ImageShow)
        ImageShow->SetDisplay(KivDisplayTransform::Create(meta, displayProfile));
    PaintBox2->update(); // the pair swatches
    QStringList notes;
    const std::string profile = KivProfileName(meta);
    if (!profile.empty())
        notes << QString::fromStdString(profile);
    if (meta.Dropped)
        notes << QString::fromStdString(KivMetaNotice(meta));
    // A profile no RGB result can use is not written into saved files: say so before the save does.
    if (const std::string unfit = KivProfileUnfit(meta.Icc); !unfit.empty())
        notes << "Color profile left out of saved files: " + QString::fromStdString(unfit);
    if (!MetaLabel) {
        MetaLabel = new QLabel(StatusBar1);
        MetaLabel->setObjectName("MetaLabel");
        StatusBar1->addPermanentWidget(MetaLabel);
    }
    MetaLabel->setText(notes.join("  "));
    MetaLabel->setVisible(!notes.isEmpty());
}

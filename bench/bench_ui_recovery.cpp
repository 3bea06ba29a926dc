// Cost of keeping the recovery set on the UI thread after a change, with a 24 MP document open:
// the snapshot of every document's pairs, gammas and window, compared and handed to the writer
// thread. Beside it, as the reference, the write itself (format, file, data sync, rename) that
// the writer thread takes off the UI thread. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QTemporaryDir>

#include "BenchUtil.h"
#include "app/MainForm.h"
#include "document/qt/DocumentModel.h"
#include "app/RecoveryKeeper.h"
#include "document/qt/ChildWin.h"
#include "engine/KivPoints.h"
#include "picture/KivPicture.h"
#include "picture/KivPictureFile.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TMainForm form;
    form.resize(1200, 900);
    form.show();
    auto* keeper = new KivRecoveryKeeper(form, QFile::encodeName(dir.filePath("state")).toStdString());

    // The document: 6000 x 4000 pixels in memory; its file only names it.
    const QString file = dir.filePath("photo.bmp");
    SavePictureBmp(KivPicture(8, 8), QFile::encodeName(file).toStdString());
    auto picture = std::make_unique<KivPicture>(6000, 4000);
    TMDIChild* document = form.NewDocument("photo.bmp", std::move(picture), 0);
    keeper->Opened(document, file);
    for (int i = 0; i < 20; ++i) {
        document->Model().Apply([&](KivDocument& d) { return d.Edit("edit color", [&](KivPoints& pairs, KivGammaSet&) {
            KivPoint* pair = pairs.AddPair();
            pair->SourceR = 10 * i, pair->SourceG = 5 * i, pair->SourceB = 255 - 10 * i;
            pair->DestR = 12 * i, pair->DestG = 5 * i, pair->DestB = 250 - 10 * i;
        }); });
    }
    QCoreApplication::processEvents();
    keeper->Flush();

    // A change (one destination channel), then the keeper's check of it, on this thread.
    int step = 0;
    const double check = bench::MedianMs(301, [&] {
        document->Model().Apply([&](KivDocument& d) { return d.Edit("edit color", [&](KivPoints& pairs, KivGammaSet&) {
            KivPoint* changed = pairs.FindPair(10);
            changed->DestR = (changed->DestR + 1) % 256;
        }); });
        keeper->Check();
        if (++step % 20 == 0)
            keeper->Flush(); // the writer keeps up between bursts, as between real changes
    });
    keeper->Flush();
    // No change: the check that runs a few times a second while the user looks.
    const double idle = bench::MedianMs(301, [&] { keeper->Check(); });
    // The reference: the write the writer thread does instead of this thread.
    const KivRecoverySession session = keeper->Snapshot();
    KivRecoverySet set(QFile::encodeName(dir.filePath("reference")).toStdString());
    const double write = bench::MedianMs(101, [&] { set.Write(KivFormatRecovery(session)); });

    double load[3] = { 0, 0, 0 };
    if (getloadavg(load, 3) < 0)
        load[0] = -1;
    std::printf("platform %s, document 6000 x 4000 with 25 pairs, load average %.2f %.2f %.2f\n",
        qPrintable(QGuiApplication::platformName()), load[0], load[1], load[2]);
    std::printf("UI thread after a change (snapshot, compare, hand over): median %.3f ms\n", check);
    std::printf("UI thread, nothing changed: median %.3f ms\n", idle);
    std::printf("reference, the write on the writer thread (format, write, data sync, rename): median %.3f ms (%.0f x the UI share)\n",
        write, write / check);
    keeper->CleanEnd();
    set.Remove();
    return 0;
}

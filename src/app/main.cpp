#include <memory>

#include "app/Application.h"
#include "app/Desktop.h"
#include "app/MainForm.h"
#include "app/RecoveryKeeper.h"
#include "document/qt/About.h"
#include "engine/qt/Progr.h"
#include "document/KivRecipe.h"
#include "picture/KivPictureMeta.h"

int main(int argc, char** argv)
{
    KivApplication app(argc, argv);
    KivPictureMetaInitialize(); // before any thread reads metadata
    KivRecipeInitialize();
    int result = 0;
    try {
        auto mainForm = std::make_unique<TMainForm>();
        TProgress progress(mainForm.get());
        // The Edit Colors and Level adjust dialogs are the main window's children, made right after
        // its calculation thread, which is stopped before they go.
        TAboutBox aboutBox(mainForm.get());
        auto* desktop = new KivDesktop(*mainForm); // owned by the main window
        auto* recovery = new KivRecoveryKeeper(*mainForm, KivRecoveryRoot()); // likewise
        mainForm->showMaximized();
        // The progress window's platform window is made now, while nothing waits: made by the
        // first long operation, it held that operation up.
        progress.CreateWindowNow();
        recovery->OfferRestore();
        desktop->OpenArguments(app.arguments());
        if (!app.Terminated)
            result = app.exec();
        // Only a normal end removes the recovery set; after an uncaught error it stays for the next start.
        if (!app.Terminated)
            recovery->CleanEnd();
    } catch (...) {
        app.AppException();
    }
    // A run ended by an uncaught error does not report success.
    return app.Terminated ? 1 : result;
}

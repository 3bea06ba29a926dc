// File › Correct pictures: the current document's correction over many pictures.
#include "app/MainForm.h"
#include "batch/qt/BatchRun.h"
#include "document/KivDocument.h"
#include "document/qt/ChildWin.h"

void TMainForm::Correctpictures1Click()
{
    ReleaseTools();
    TMDIChild* document = tools_.Current();
    KivCorrection correction;
    QString name;
    if (document) {
        correction = document->Document().Correction();
        name = document->windowTitle();
        // A result's own pairs change nothing; the correction that made it is the one to take along.
        if (const KivCorrection* made = document->Document().MadeBy(); made && document->Document().IsIdentity()) {
            correction = *made;
            name += " (the correction that made it)";
        }
    }
    KivCorrectPictures(this, document ? &correction : nullptr, name);
}

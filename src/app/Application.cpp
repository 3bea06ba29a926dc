#include "app/Application.h"

#include <QIcon>
#include <QMessageBox>
#include <QPixmap>

#include "resources/KivResources.h"

KivApplication::KivApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // Not the display name: X11 would append it to every window title.
    setApplicationName("Kiv Color");
    setApplicationVersion(KIV_VERSION);
    // Matches the installed kivcolor.desktop, so that desktops find the program's icon and entry.
    setDesktopFileName("kivcolor");
    setWindowIcon(QIcon(QPixmap::fromImage(KivLoadToolBarImage(8))));
    Terminate = [] { QCoreApplication::exit(1); };
}

bool KivApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        AppException();
    }
    return false;
}

void KivApplication::AppException()
{
    static bool showing = false;
    Terminated = true;
    // A failure while the box is up: the box on screen ends the run once dismissed.
    if (showing)
        return;
    showing = true;
    QMessageBox box(QMessageBox::Critical, applicationName(), "Out of system resources", QMessageBox::Abort);
    box.exec();
    showing = false;
    if (Terminate)
        Terminate();
}


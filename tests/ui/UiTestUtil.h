#pragma once
// Helpers shared by the window tests.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include "document/qt/ChildWin.h"
#include "document/qt/DocumentModel.h"

// A part of a window found by its object name; a missing part ends the test run with its name.
template <class T> T* Part(const QObject& owner, const char* name)
{
    T* part = owner.findChild<T*>(name);
    if (!part)
        qFatal("No %s named %s", T::staticMetaObject.className(), name);
    return part;
}

// Lets closed windows go and queued work run.
inline void Settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Runs each step on the next modal widget that the action opens; a modal left open after ten
// seconds is rejected so that a broken test cannot hang.
inline void WithModals(const std::function<void()>& action, const std::vector<std::function<void(QWidget*)>>& steps)
{
    std::size_t next = 0;
    QWidget* last = nullptr;
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (clock.elapsed() > 10000) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            return;
        }
        if (!modal || modal == last || next >= steps.size())
            return;
        last = modal;
        steps[next++](modal);
    });
    driver.start(20);
    action();
    QCOMPARE(next, steps.size());
}

// Edits of a document as the commands make them: through its model, so that its window follows.
inline void SelectPair(TMDIChild* document, int index)
{
    document->Model().Apply([index](KivDocument& d) { return d.Select(index); });
}

inline void EditPairs(
    TMDIChild* document, const std::function<void(KivPoints&)>& change, const std::string& name = "edit color")
{
    document->Model().Apply([&](KivDocument& d) {
        return d.Edit(name, [&](KivPoints& pairs, KivGammaSet&) { change(pairs); });
    });
}

#pragma once
#include <functional>

#include <QApplication>

// Ends the run after an error no handler caught: every exception that reaches the
// event dispatch lands in AppException instead of unwinding through Qt.
class KivApplication : public QApplication {
    Q_OBJECT
public:
    KivApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows "Out of system resources" with one Abort button, then ends the run.
    void AppException();

    // What ending the run means; by default it leaves every event loop with code 1.
    std::function<void()> Terminate;
    bool Terminated = false;
};


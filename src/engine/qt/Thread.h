#pragma once
#include <atomic>

#include <QThread>

// The calculation thread: polls for work every 20 ms. Idle is set while it sleeps
// between polls, so a stop can tell that no job is running.
class TThrCalc : public QThread {
    Q_OBJECT
public:
    explicit TThrCalc(QObject* parent = nullptr);
    ~TThrCalc() override;

    // Requests termination and waits for the end while serving queued calls from the
    // thread, so a job blocked in a call into the UI thread cannot deadlock the stop.
    void Stop();

    std::atomic<bool> Idle { true };
    std::atomic<int> HystJobState { 0 }; // level preview job: 0 idle

protected:
    void run() override;
};

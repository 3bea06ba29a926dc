#pragma once
// A progress display for the tests: keeps what the progress window would have shown.
#include <string>
#include <vector>

#include "base/KivProgress.h"

namespace kivtest {

class RecordingDisplay : public KivProgressDisplay {
public:
    // A new operation restarts the bar: positions are those of the latest one.
    void Start(int maximum, const std::string& caption) override
    {
        maximum_ = maximum;
        captions.push_back(caption);
        positions.clear();
        shown = true;
        ++starts;
    }
    void SetPosition(int position) override { positions.push_back(position); }
    int Maximum() const override { return maximum_; }
    void Hide() override { shown = false; }

    std::vector<std::string> captions; // of every operation, in order
    std::vector<int> positions;
    bool shown = false;
    int starts = 0;

private:
    int maximum_ = 0;
};

} // namespace kivtest

#pragma once
#include <string>
#include <vector>

// The files one run of kivcolor-render writes, checked against each other and against the
// files it reads before anything is written: no output may be an input (a picture or the
// correction file) or another output, compared as files, not as names.

struct KivPlannedOutput {
    std::string File; // what is written
    std::string Input; // the picture it is made from; empty for a LUT
    bool Hald = false; // for a LUT: Hald picture, else .cube
    std::string Refused; // why it is not written, as a message line; empty when it may be
};

struct KivRenderPlan {
    std::vector<KivPlannedOutput> Luts; // --cube, then --hald
    std::vector<KivPlannedOutput> Pictures; // in the order of the inputs
};

// output is the -o file, or with toFolder the folder that takes each result under its
// picture's file name. A clash refuses the later output (LUTs come first), and an output
// that is a picture or the correction file is refused; so is one the writers would refuse
// (not a regular file, read-only), before its picture is rendered.
KivRenderPlan KivPlanOutputs(const std::string& correction, const std::string& cube, const std::string& hald,
    const std::vector<std::string>& inputs, const std::string& output, bool toFolder);

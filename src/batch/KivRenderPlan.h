#pragma once
#include <string>
#include <vector>

// The files one run of kivcolor-render (or of the window's Correct pictures) writes, checked against each other and against the
// files it reads before anything is written: no output may be an input (a picture, the
// correction file, a match's reference) or another output, compared as files, not as names.

struct KivPlannedOutput {
    std::string File; // what is written
    std::string Input; // the picture it is made from; empty for a LUT or a correction
    bool Hald = false; // for a LUT: Hald picture, else .cube
    bool Correction = false; // the correction a match writes (--save-correction)
    std::string Refused; // why it is not written, as a message line; empty when it may be
};

struct KivRenderPlan {
    std::vector<KivPlannedOutput> Corrections; // --save-correction
    std::vector<KivPlannedOutput> Luts; // --cube, then --hald
    std::vector<KivPlannedOutput> Pictures; // in the order of the inputs

    // The first refusal of any output, empty when all may be written.
    const KivPlannedOutput* FirstRefused() const;
};

// A file read that makes no output, and what it is in a message ("the reference picture").
struct KivPlanRead {
    std::string File;
    std::string What;
};

struct KivPlanFiles {
    std::string Correction; // read (-c); empty when the command makes it
    std::string SavedCorrection; // written before anything else; empty for a render
    std::vector<KivPlanRead> Read;
    std::string Cube, Hald;
    std::vector<std::string> Inputs; // the pictures; each has a result when Output is given
    std::string Output; // the -o file, or with ToFolder the folder of the results
    bool ToFolder = false;
    std::vector<std::string> Outputs; // instead of Output: each input's own result, named by the caller
};

// output is the -o file, or with toFolder the folder that takes each result under its
// picture's file name. A clash refuses the later output (the correction first, then LUTs),
// and an output that is read is refused; so is a result without a picture format, and one the
// writers would refuse (not a regular file, read-only), before its picture is rendered.
KivRenderPlan KivPlanOutputs(const KivPlanFiles& files);
KivRenderPlan KivPlanOutputs(const std::string& correction, const std::string& cube, const std::string& hald,
    const std::vector<std::string>& inputs, const std::string& output, bool toFolder);

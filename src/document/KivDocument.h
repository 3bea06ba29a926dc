#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "document/KivHistory.h"
#include "engine/KivPoints.h"
#include "picture/KivPictureMeta.h"

class KivPictureBitmap;
class KivPictureMaster;
struct KivCorrection;
struct KivLevelSettings;

// What an edit of a document changed, for whoever shows it.
enum KivDocumentChange : unsigned {
    KivChangedNothing = 0,
    KivChangedPairs = 1, // a pair's colors, the count of pairs
    KivChangedSelection = 2,
    KivChangedGammas = 4,
    KivChangedHistory = 8, // what Undo and Redo offer
    KivChangedName = 16,
    KivChangedPicture = 32, // the picture, its master or its metadata
};

// One picture being corrected, apart from any window: the picture with its master and metadata, the
// pair list, the gammas as numbers and the undo history. Every change of the pairs or gammas is a named
// edit, one undo step each, and returns what it changed.
class KivDocument {
public:
    KivDocument();
    ~KivDocument();
    KivDocument(const KivDocument&) = delete;
    KivDocument& operator=(const KivDocument&) = delete;

    // The picture: the pyramid of its 8-bit rendition and, for 16-bit or alpha pictures, the master
    // that renders, picks and saves read.
    const std::shared_ptr<KivPictureBitmap>& Pyramid() const { return pyramid_; }
    const std::shared_ptr<KivPictureMaster>& Master() const { return master_; }
    const KivPictureMeta& Meta() const { return meta_; }
    unsigned SetPicture(std::shared_ptr<KivPictureBitmap> pyramid);
    unsigned SetMaster(std::shared_ptr<KivPictureMaster> master);
    unsigned SetMeta(KivPictureMeta meta);

    // "name", or "name - 2" for the second render result of it.
    const std::string& Name() const { return name_; }
    int Generation() const { return generation_; }
    unsigned SetName(std::string name, int generation);
    // For a render result, the correction that made it from its source; its metadata then carries
    // it as a recipe (a render's color cube is of 8 bits).
    const KivCorrection* MadeBy() const { return madeBy_.get(); }
    void SetMadeBy(const KivCorrection& correction);
    // True when the pairs and gammas change no color: every pair keeps its source and every gamma is 1.
    bool IsIdentity() const;
    // The correction file last opened or saved for this picture.
    const std::string& CorrectionFile() const { return correctionFile_; }
    void SetCorrectionFile(std::string fileName) { correctionFile_ = std::move(fileName); }

    const KivPoints& Pairs() const { return pairs_; }
    const KivPoint* SelectedPair() const { return pairs_.FindPair(pairs_.Current); }
    // Hundredths, as the gamma rule keeps them: red, green, blue.
    const KivGammaSet& Gammas() const { return gammas_; }
    long double Gamma(int channel) const;
    KivCorrection Correction() const;
    KivDocumentState State() const;

    // The selection is no edit: no undo step.
    unsigned Select(int index);

    // Edits, one undo step each.
    unsigned AddPair(bool twoColors); // "add color" or "add flat color"; the new pair is selected
    unsigned PickSource(int red, int green, int blue); // into the selected pair
    unsigned PickDestination(int red, int green, int blue);
    unsigned SetPair(int index, const KivPairState& colors); // "edit color"
    unsigned DeleteSelected();
    unsigned InitColorTable();
    // A gamma typed in a field: the keystrokes of one field are one step until EndGammaEdit.
    unsigned SetGamma(int channel, long long hundredths);
    unsigned EndGammaEdit();
    unsigned ApplyLevels(const KivLevelSettings& levels, const KivGammaSet& gammas);
    unsigned ApplyCorrection(const KivCorrection& correction); // "open correction file"
    // Any other named edit of the pairs and gammas, for edits made above this folder (a match's pairs).
    unsigned Edit(const std::string& name, const std::function<void(KivPoints&, KivGammaSet&)>& change,
        int mergeKey = 0);

    const KivHistory& History() const { return history_; }
    unsigned Undo();
    unsigned Redo();
    // Puts the pairs, selection and gammas back as stored (a recovered session): no undo step.
    unsigned Restore(const KivDocumentState& state);

private:
    unsigned Put(const KivDocumentState& state);
    void StampRecipe();

    std::shared_ptr<KivPictureBitmap> pyramid_;
    std::shared_ptr<KivPictureMaster> master_;
    KivPictureMeta meta_;
    std::string name_;
    int generation_ = 0;
    std::string correctionFile_;
    std::shared_ptr<const KivCorrection> madeBy_;
    KivPoints pairs_;
    KivGammaSet gammas_ = { 100, 100, 100 };
    KivHistory history_;
};

// What differs between two states of a document.
unsigned KivDocumentDifference(const KivDocumentState& before, const KivDocumentState& after);

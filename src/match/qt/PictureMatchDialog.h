#pragma once
#include <vector>

#include <QDialog>
#include <QString>

#include "match/KivMatchLab.h"
#include "match/KivMatchPicture.h"

class KivPicture;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

// Another open picture the current one may be matched to.
struct KivMatchChoice {
    QString Name;
    const KivPicture* Picture = nullptr;
};

// Edit > Match to picture: the reference among the other open pictures of the same size, the
// number of pairs, "Match", its report, and "Add pairs" to accept it.
class KivPictureMatchDialog : public QDialog {
    Q_OBJECT
public:
    KivPictureMatchDialog(const KivPicture& source, const std::vector<KivMatchChoice>& others, QWidget* parent = nullptr);

    QComboBox* ReferenceBox;
    QSpinBox* PairsBox;
    QPushButton* MatchButton;
    QLabel* Report;
    QPushButton* AddButton;
    QPushButton* CancelButton;

    // Runs the match with the chosen reference; its report or its problem shows. False on a problem.
    bool RunMatch();
    bool HasMatch() const { return hasMatch_; }
    const KivPictureMatch& Match() const { return match_; }

private:
    const KivPicture& source_;
    std::vector<KivMatchChoice> choices_; // those of the same size
    KivLabConverter lab_;
    KivPictureMatch match_;
    bool hasMatch_ = false;
};

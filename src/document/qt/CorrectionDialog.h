#pragma once
#include <QString>

class QWidget;

// Where a correction of a picture is proposed: beside it, under its name with ".kiv".
QString KivCorrectionNameFor(const QString& pictureFile);
// Asks where to save a correction, starting at proposal (empty: the dialog's own folder). Returns the
// chosen file, or an empty text when the user gave up.
QString KivAskCorrectionFile(QWidget* parent, const QString& proposal);

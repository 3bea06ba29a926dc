#pragma once
#include <QMdiSubWindow>

class KivPicture;
class QLabel;

// A fixed-size window showing a rendered picture; it keeps its own copy.
class TMDIPreview : public QMdiSubWindow {
    Q_OBJECT
public:
    TMDIPreview(QWidget* owner, const KivPicture& picture);
    ~TMDIPreview() override;

    QLabel* Image1; // holds its own copy of the picture

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitToPicture();
};

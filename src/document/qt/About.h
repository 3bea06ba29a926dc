#pragma once
#include <QDialog>
#include <QImage>
#include <QString>

class QWidget;

// The About box: one picture with a drawn OK button; Enter, Space and Escape also close it.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    static QString VersionText;

    QWidget* PaintBox1;
    QImage AboutPicture;
    QImage OkUp;
    QImage OkDown;
    bool OkRaised = true;

    void PaintBox1Paint();
    void PaintBox1MouseDown(QPoint point);
    void PaintBox1MouseUp();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormShow();
};

extern TAboutBox* AboutBox;

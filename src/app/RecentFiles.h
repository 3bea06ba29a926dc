#pragma once
#include <functional>

#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;

// File > Recent files: the last pictures opened, newest first, kept between runs with QSettings.
class KivRecentFiles : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxFiles = 8;

    // Fills menu with the list; a choice calls OnOpen with the file's path.
    explicit KivRecentFiles(QMenu* menu, QObject* parent = nullptr);

    QStringList Files() const;
    void Add(const QString& fileName); // to the top; the oldest beyond MaxFiles goes
    void Remove(const QString& fileName);
    void Clear();

    // The folder the Open dialog last accepted in; empty when none was kept.
    QString LastFolder() const;
    void SetLastFolder(const QString& folder);

    std::function<void(const QString& fileName)> OnOpen;

    QMenu* Menu;

private:
    void Store(const QStringList& files);
    void Rebuild();
};

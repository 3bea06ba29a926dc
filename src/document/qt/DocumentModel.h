#pragma once
#include <functional>

#include <QObject>

#include "document/KivDocument.h"

// A document for the windows: every edit goes through Apply, which says what changed once it is made.
class DocumentModel : public QObject {
    Q_OBJECT
public:
    explicit DocumentModel(QObject* parent = nullptr)
        : QObject(parent)
    { }

    const KivDocument& Data() const { return document_; }
    // Runs one edit of the document (it returns what it changed) and announces the change.
    unsigned Apply(const std::function<unsigned(KivDocument&)>& edit)
    {
        const unsigned what = edit(document_);
        if (what != KivChangedNothing)
            emit changed(what);
        return what;
    }

signals:
    // A combination of KivDocumentChange flags.
    void changed(unsigned what);

private:
    KivDocument document_;
};

#pragma once
#include <QObject>

class TMDIChild;

// The state of the tools, apart from any widget: the documents the commands work on, the pick mode,
// the pair an Add command waits to have picked, and what the pair selection allows. Every change is
// announced once by Changed(); the main window brings its actions in line from there.
class KivToolState : public QObject {
    Q_OBJECT
public:
    enum class Pick { None, Source, Destination };
    enum class Add { None, FlatColor, Color };

    using QObject::QObject;

    // The document the commands work on: the last one activated, unless another keeps a selected pair
    // (colors are then picked from the active one into it).
    TMDIChild* Current() const { return CurrentDocument; }
    // The document window activated last.
    TMDIChild* Active() const { return ActiveDocument; }
    Pick PickMode() const { return PickState; }
    Add PendingAdd() const { return PendingState; }
    // A pair of the current document is selected; it can be edited, and deleted unless it is an anchor.
    bool PairSelected() const { return Selected; }
    bool CanEdit() const { return Selected && Editable; }
    bool CanDelete() const { return Selected && Deletable; }
    bool HasDocument() const { return CurrentDocument != nullptr; }

    void SetCurrent(TMDIChild* document);
    void SetActive(TMDIChild* document);
    void SetPickMode(Pick mode);
    void SetPendingAdd(Add add);
    // The pick modes need a selected pair: none selected ends them.
    void SetSelection(bool selected, bool editable, bool deletable);
    // Forgets a document that goes.
    void Forget(TMDIChild* document);

signals:
    void Changed();

private:
    void Announce();

    TMDIChild* CurrentDocument = nullptr;
    TMDIChild* ActiveDocument = nullptr;
    Pick PickState = Pick::None;
    Add PendingState = Add::None;
    bool Selected = false, Editable = false, Deletable = false;
};

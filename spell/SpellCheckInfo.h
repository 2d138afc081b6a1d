// The status frame of the spell checker: a tick when the checked controls
// hold no misspelt word, a cross and a menu of the misspelt words with their
// suggestions when they do. It paints its background translucently over the
// form and can be dragged to another place with the mouse.
#pragma once

#include "ControlTracker.h"

#include <QFrame>
#include <QHash>
#include <QPointer>

class QAction;
class QMenu;
class QToolButton;

namespace lintara {

// What a chosen suggestion replaces: the position of the control in the host
// form's component list, the suggestion and the misspelt word.
struct TObjRecord {
    int index = -1;
    QString Correct;
    QString Mistake;
};

class TSpellCheckInfo : public QFrame {
    Q_OBJECT

public:
    explicit TSpellCheckInfo(QWidget* owner);
    ~TSpellCheckInfo() override;

    // true: the cross and the menu; false: the whole frame hidden.
    void ChangeSpell(bool aError);
    // Rebuilds the menu from the trackers' mistakes and shows them. Sender is
    // the component (TLintara) whose controls the trackers describe.
    void InplaceList(QObject* Sender, const TTrackerMap& aWList);
    // Opens the menu at the mouse cursor.
    void ResolveListShowerClick();
    // Click of a suggestion item: replaces its misspelt word in its control.
    void ReplaceText(QObject* Sender);
    // Takes the picture behind the frame again (after it is placed or moved).
    void Repaint();

    // The record of a suggestion item (null for other items).
    const TObjRecord* RecordOf(const QAction* item) const;

    QToolButton* ResolveListShower = nullptr;
    QToolButton* SpellOk = nullptr;
    QToolButton* SpellNOk = nullptr;
    QMenu* Menu = nullptr;

    static constexpr int kAlpha = 200; // share of the form behind the frame, of 255

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QHash<const QAction*, TObjRecord> FReplaceList;
    QPointer<QObject> FSender;
    QPoint FDragOffset;
    bool FDragging = false;
    int FRightGap = 0; // distance to the parent's right edge, kept when the parent is resized
};

} // namespace lintara

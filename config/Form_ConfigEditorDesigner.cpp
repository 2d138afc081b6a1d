/*
 * Edits the structure of a configuration as a tree of parameters, with adding, editing, deleting,
 * clipboard exchange, comparison and drag and drop. The tree rows are the working data: SetConfig
 * copies a configuration into rows that own their items, the commands change those rows, and
 * GetConfig rebuilds FConfig from them. FConfig is thus a derived copy, which pasteConfig also
 * uses as a holder for the pasted configuration. TDesignerTree decides whether and where a drop
 * may land and hands the work to DoDrop. Changes to the rows are followed by repainting and
 * UpdateActions, because colours and enabled commands depend on them.
 */
#include "Form_ConfigEditorDesigner.h"

#include <QApplication>
#include <QClipboard>
#include <QDragMoveEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include "Form_CfgComparator.h"
#include "Form_ConfigEditItem.h"
#include "Form_ConfigEditorDeveloper.h"
#include "NClipboard.h"
#include "rtl/Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/PropStorage.h"

namespace dorvex {

namespace {
const char* const kUnit = "Form_ConfigEditorDesigner";
const char* const kClass = "TDefineActionsForm";

// Climbs from the row itself up to the top level, so a row counts as inside itself. A null row
// gives false.
bool insideAny(const QTreeWidgetItem* row, const QList<TCfgCompareRow*>& rows) {
    for (const QTreeWidgetItem* p = row; p; p = p->parent())
        for (const TCfgCompareRow* r : rows)
            if (r == p) return true;
    return false;
}

// Draws the horizontal and vertical grid lines of the tree.
class TGridLinesDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws over the finished cell, along its bottom and right edges. The painter is shared with
    // other cells, so its pen has to be restored.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        p->save();
        p->setPen(QColor(215, 215, 215));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        p->drawLine(option.rect.topRight(), option.rect.bottomRight());
        p->restore();
    }
};

// Takes a row out of wherever it is (the tree's top level included).
void detach(QTreeWidget* tree, QTreeWidgetItem* row) {
    // Afterwards the row belongs to no tree, and the caller must insert it again or delete it.
    if (QTreeWidgetItem* p = row->parent())
        p->removeChild(row);
    else if (tree)
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(row));
}
} // namespace

// ---------------------------------------------------------------- tree

TDesignerTree::TDesignerTree(TDefineActionsForm* owner, QWidget* parent) : TCfgCompareTree(parent), FOwner(owner) {
    // Rows can be dragged out of this tree as well as dropped into it. Moving is the default;
    // dragMoveEvent switches to copying where needed.
    setDragDropMode(QAbstractItemView::DragDrop);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDefaultDropAction(Qt::MoveAction);
}

// Used while dragging, at the drop and again in DoDrop, so the mouse feedback and the result
// follow one rule. Empty space has no target row and is refused.
bool TDesignerTree::CanDrop(const TCfgCompareTree* source, const TCfgCompareRow* target) const {
    if (!source || !target) return false;
    const QList<TCfgCompareRow*> selected = source->SelectedRows();
    // Within this tree the target must not be a selected row or lie below one, since a row moved
    // into its own branch would be cut off from the tree.
    if (source == this) return !insideAny(target, selected);
    // From another tree at least one selected row must be of kind 1. DoDrop then decides row by
    // row what can be copied.
    for (const TCfgCompareRow* r : selected)
        if (r->Kind == 1) return true;
    return false;
}

// Accepts drags from comparison trees in general; whether the row under the mouse fits is settled
// in dragMoveEvent.
void TDesignerTree::dragEnterEvent(QDragEnterEvent* e) {
    if (qobject_cast<TCfgCompareTree*>(e->source()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TDesignerTree::dragMoveEvent(QDragMoveEvent* e) {
    QTreeWidget::dragMoveEvent(e); // places the drop mark
    auto* source = qobject_cast<TCfgCompareTree*>(e->source());
    auto* target = static_cast<TCfgCompareRow*>(itemAt(e->position().toPoint()));
    if (!CanDrop(source, target)) {
        e->ignore();
        return;
    }
    // Rows from another tree are copied, so the source stays intact. Inside this tree Ctrl chooses
    // between copying and moving.
    const bool copy = source != this || (e->modifiers() & Qt::ControlModifier);
    e->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
    e->accept();
}

// The base handler is not called, because it would place rows by itself in addition to DoDrop.
void TDesignerTree::dropEvent(QDropEvent* e) {
    auto* source = qobject_cast<TCfgCompareTree*>(e->source());
    auto* target = static_cast<TCfgCompareRow*>(itemAt(e->position().toPoint()));
    if (!CanDrop(source, target)) {
        e->ignore();
        return;
    }
    TDefineActionsForm::TDropMode mode = TDefineActionsForm::dmNowhere;
    // The indicator was positioned by the base class during dragMoveEvent. A position outside an
    // item keeps dmNowhere, and DoDrop then does nothing.
    switch (dropIndicatorPosition()) {
    case AboveItem:
        mode = TDefineActionsForm::dmAbove;
        break;
    case OnItem:
        mode = TDefineActionsForm::dmOn;
        break;
    case BelowItem:
        mode = TDefineActionsForm::dmBelow;
        break;
    default:
        break;
    }
    const bool copy = source != this || (e->modifiers() & Qt::ControlModifier);
    FOwner->DoDrop(source, target, mode, copy);
    // The rows are placed here; the source must not remove anything itself.
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

// ---------------------------------------------------------------- form

TDefineActionsForm::TDefineActionsForm(QWidget* parent)
    : QDialog(parent), ImageList{{0, TCfgPicture::Add},       {2, TCfgPicture::Delete},     {7, TCfgPicture::Clear},
                                 {19, TCfgPicture::Edit},     {20, TCfgPicture::SaveClose}, {21, TCfgPicture::CopyAll},
                                 {22, TCfgPicture::CopyItem}, {23, TCfgPicture::Paste},     {24, TCfgPicture::Compare},
                                 {25, TCfgPicture::Tools}},
      FConfig(std::make_unique<TConfig>()) {
    rtl::RunMethod(kUnit, kClass, "FormCreate", [&] {
        setObjectName(QStringLiteral("DefineActionsForm"));
        setWindowTitle(QStringLiteral("Редактор параметров конфигурации"));
        resize(680, 480);
        PropStorageEh = new uikit::TPropStorageEh(this);
        PropStorageEh->Section = objectName();
        PropStorageEh->StoredProps = {QStringLiteral("<P>.Height"),        QStringLiteral("<P>.Left"),
                                      QStringLiteral("<P>.PixelsPerInch"), QStringLiteral("<P>.Top"),
                                      QStringLiteral("<P>.Width"),         QStringLiteral("<P>.WindowState")};
        vList = new TDesignerTree(this, this);
        vList->setObjectName(QStringLiteral("vList"));
        vList->setColumnCount(2);
        vList->setHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение по умолчанию")});
        vList->setColumnWidth(0, 290);
        vList->setColumnWidth(1, 335);
        vList->header()->setMinimumSectionSize(50);
        vList->header()->setSortIndicatorShown(true);
        vList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        vList->setSelectionBehavior(QAbstractItemView::SelectRows);
        vList->setAlternatingRowColors(false);
        vList->setItemDelegate(new TGridLinesDelegate(vList));
        vList->setContextMenuPolicy(Qt::CustomContextMenu);

        // Creates an action with its picture and registers it with the dialog, so the shortcut
        // also works for an action missing from the toolbar, such as aOk. The image number has to
        // be a key of ImageList.
        auto act = [this](const QString& caption, const QString& hint, const QKeySequence& key, int image) {
            auto* a = new QAction(caption, this);
            ImageList.Assign(a, image);
            if (!hint.isEmpty()) a->setToolTip(hint);
            if (!key.isEmpty()) a->setShortcut(key);
            addAction(a);
            return a;
        };
        aAdd =
            act(QStringLiteral("Добавить"), QStringLiteral("Добавить новый параметр"), QKeySequence(Qt::Key_Insert), 0);
        aEdit = act(QStringLiteral("Изменить"), QStringLiteral("Изменить описание параметра"),
                    QKeySequence(Qt::Key_Return), 19);
        aDel = act(QStringLiteral("Удалить"),
                   QStringLiteral("\r\n  Удалить выделенный параметр, включая вложенные параметры)  \r\n"),
                   QKeySequence(Qt::Key_Delete), 2);
        aNew = act(QStringLiteral("Удалить все параметры"), QString(), QKeySequence(), 7);
        aClipboardCopy = act(QStringLiteral("Сохранить параметр в буфере обмена"),
                             QStringLiteral("Сохранить параметр в буфере обмена"), QKeySequence(), 22);
        aClipboardCopyAll = act(QStringLiteral("Сохранить все параметры в буфере обмена"),
                                QStringLiteral("Сохранить все параметры в буфере обмена"), QKeySequence(), 21);
        aClipboardPaste = act(QStringLiteral("Вставить из буфера обмена"),
                              QStringLiteral("Вставить параметр из буфера обмена"), QKeySequence(), 23);
        aCompare = act(QStringLiteral("Сравнение"), QStringLiteral("Сравнение параметров с другими файлами"),
                       QKeySequence(), 24);
        aDevelop = act(QStringLiteral("Дополнительные функции"), QString(), QKeySequence(), 25);
        aOk = act(QStringLiteral("Сохранить и выйти"), QStringLiteral("Сохранить описание и закрыть форму"),
                  QKeySequence(Qt::CTRL | Qt::Key_Return), 20);

        ToolBar1 = new QToolBar(this);
        ToolBar1->setIconSize(QSize(16, 16));
        ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // A null entry stands for a separator. The casts give the list one element type.
        for (QAction* a : {(QAction*)nullptr, aAdd, aEdit, (QAction*)nullptr, aDel, (QAction*)nullptr, aNew,
                           (QAction*)nullptr, aClipboardCopy, aClipboardCopyAll, (QAction*)nullptr, aClipboardPaste,
                           (QAction*)nullptr, aCompare, (QAction*)nullptr, aDevelop}) {
            if (a)
                ToolBar1->addAction(a);
            else
                ToolBar1->addSeparator();
        }
        PopupMenu = new QMenu(this);
        PopupMenu->addActions({aAdd, aEdit});
        PopupMenu->addSeparator();
        PopupMenu->addAction(aDel);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aNew);
        PopupMenu->addSeparator();
        QMenu* clip = PopupMenu->addMenu(QStringLiteral("Буфер обмена"));
        clip->addActions({aClipboardCopy, aClipboardCopyAll});
        clip->addSeparator();
        clip->addAction(aClipboardPaste);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aCompare);
        PopupMenu->addSeparator();
        PopupMenu->addAction(aOk);

        auto* okButton = new QPushButton(aOk->text(), this);
        // Keeps Enter free for aEdit, which has it as its shortcut.
        okButton->setAutoDefault(false);
        connect(okButton, &QPushButton::clicked, aOk, &QAction::trigger);
        // The button is not tied to the action by itself, so its enabled state is copied whenever
        // the action changes.
        connect(aOk, &QAction::changed, okButton, [this, okButton] { okButton->setEnabled(aOk->isEnabled()); });
        auto* pControl = new QHBoxLayout;
        pControl->addStretch(1);
        pControl->addWidget(okButton);
        StatusBar = new QStatusBar(this);
        StatusBar->setSizeGripEnabled(false);

        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(2);
        lay->addWidget(ToolBar1);
        lay->addWidget(vList, 1);
        auto* bottom = new QWidget(this);
        bottom->setLayout(pControl);
        pControl->setContentsMargins(6, 2, 6, 2);
        lay->addWidget(bottom);
        lay->addWidget(StatusBar);

        // With a current row the new parameter is placed relative to it, without one it goes to
        // the top level. Pasting below follows the same pattern.
        connect(aAdd, &QAction::triggered, this, [this] {
            if (TCfgCompareRow* r = focused())
                DoAdd(r, false, false);
            else
                DoAdd(nullptr, true, false);
        });
        connect(aEdit, &QAction::triggered, this, [this] { DoEdit(); });
        connect(aDel, &QAction::triggered, this, [this] { DoDelete(); });
        connect(aNew, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aNewExecute", [&] {
                if (uikit::dialogs().messageBox(
                        this, QMessageBox::Information, windowTitle(),
                        QStringLiteral("Вы подтверждаете что необходимо очистить все параметры?"),
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes)
                    Reset();
                UpdateActions();
            });
        });
        connect(aClipboardCopy, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aClipboardCopyExecute", [&] {
                if (TCfgCompareRow* r = focused()) CopyCfgItemToClipboard(*r->Item);
                UpdateActions();
            });
        });
        connect(aClipboardCopyAll, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aClipboardCopyAllExecute", [&] {
                // GetConfig rebuilds the configuration from the rows first, so the copy includes
                // the edits made so far.
                CopyConfigToClipboard(*GetConfig());
                UpdateActions();
            });
        });
        connect(aClipboardPaste, &QAction::triggered, this, [this] {
            if (TCfgCompareRow* r = focused())
                DoAdd(r, false, true);
            else
                DoAdd(nullptr, true, true);
        });
        connect(aCompare, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aCompareExecute", [&] {
                TConfig* config = GetConfig();
                // Created on first use and then kept as a child of this dialog, so later
                // comparisons reuse the same window. It is shown without blocking the designer.
                if (!FComparator) FComparator = new TCfgComparatorForm(this);
                FComparator->Compare2(config, QStringLiteral("Текущие параметры конфигурации"));
                FComparator->show();
                FComparator->raise();
                FComparator->activateWindow();
            });
        });
        connect(aDevelop, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aDevelopExecute", [&] {
                TConfigEditorDeveloperForm developer(this);
                // Without a file name an empty directory is passed instead of a path made up from
                // the current directory.
                developer.SetDir(FFileName.isEmpty() ? QString() : QFileInfo(FFileName).absolutePath());
                developer.Execute();
            });
        });
        connect(aOk, &QAction::triggered, this, [this] {
            if (aOk->isEnabled()) accept();
        });
        connect(vList, &QTreeWidget::itemDoubleClicked, this, [this] {
            if (aEdit->isEnabled()) DoEdit();
        });
        // The states are refreshed before the menu opens, so its entries match the present row and
        // clipboard.
        connect(vList, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
            UpdateActions();
            PopupMenu->popup(vList->viewport()->mapToGlobal(p));
        });
        // Both signals are needed because the selection and the current row can change separately:
        // deleting depends on the first, editing on the second.
        connect(vList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
        connect(vList, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
        connect(vList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
            // The rows keep their order; the header only shows the choice.
            const bool flip = vList->header()->sortIndicatorSection() == column &&
                              vList->header()->sortIndicatorOrder() == Qt::AscendingOrder;
            vList->header()->setSortIndicator(column, flip ? Qt::DescendingOrder : Qt::AscendingOrder);
        });
        // The clipboard can change from outside this dialog, and that decides whether pasting is
        // possible.
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
        SetFileName(QString());
        UpdateActions();
    });
}

// Destroys the rows while the form's members still exist. The tree widget itself is a child and
// goes later, in the base destructor.
TDefineActionsForm::~TDefineActionsForm() { vList->clear(); }

// Gives the current row, which is not necessarily a selected one, or null when the tree has none.
TCfgCompareRow* TDefineActionsForm::focused() const {
    QTreeWidgetItem* cur = vList->currentItem();
    return cur ? vList->Row(cur) : nullptr;
}

// Derives the enabled states from the rows, the clipboard and the two mode flags. Execute calls it
// again, so flags set after construction still take effect.
void TDefineActionsForm::UpdateActions() {
    const TCfgCompareRow* cur = focused();
    aEdit->setEnabled(cur != nullptr);
    aDel->setEnabled(!vList->selectedItems().isEmpty());
    aNew->setEnabled(vList->topLevelItemCount() > 0);
    aClipboardPaste->setEnabled(ClipboardCfgKind() != TCfgClipKind::None);
    aDevelop->setEnabled(DevelopMode);
    aOk->setEnabled(FullMode);
}

void TDefineActionsForm::SetFileName(const QString& fileName) {
    FFileName = fileName;
    StatusBar->showMessage(QStringLiteral("  ") + fileName);
}

// Drops the rows and the derived configuration together. The file name stays.
void TDefineActionsForm::Reset() {
    rtl::RunMethod(kUnit, kClass, "Reset", [&] {
        vList->clear();
        FConfig->Clear();
        UpdateActions();
    });
}

// Appends a row with its own copy of the item, so the source may be destroyed afterwards. A null
// parent means the top level, and sub-items become child rows in their original order.
TCfgCompareRow* TDefineActionsForm::DoAddItemToNode(QTreeWidgetItem* parent, const TCfgItem* item, bool withSubItems) {
    auto* row = new TCfgCompareRow;
    row->Kind = 0;
    row->OwnedItem = std::make_unique<TCfgItem>();
    row->OwnedItem->AssignValue(item);
    // Item points into OwnedItem and is valid as long as the row keeps that object.
    row->Item = row->OwnedItem.get();
    (parent ? parent : vList->invisibleRootItem())->addChild(row);
    // At this moment the new row has no children yet, and its parent was painted before gaining
    // this one. Callers therefore finish with paintAll to get the colours right.
    paintRow(row);
    if (withSubItems)
        for (int i = 0; i < item->Items()->Count(); ++i) DoAddItemToNode(row, item->Items()->GetItem(i), true);
    return row;
}

void TDefineActionsForm::paintRow(TCfgCompareRow* row) {
    row->setText(0, row->Item->Caption());
    row->setText(1, row->Item->GetDefaultValue());
    // Stays an empty brush, meaning the default colour, for a top-level row without children.
    QBrush colour;
    // Tested first, so a nested row that has children of its own is red and not green.
    if (row->childCount() > 0)
        colour = QBrush(Qt::red);
    else if (row->parent())
        colour = QBrush(QColor(0, 128, 0));
    for (int c = 0; c < 2; ++c) row->setForeground(c, colour);
}

// Needed after adding, moving or deleting, since a row's colour depends on whether it has a parent
// and children.
void TDefineActionsForm::paintAll() {
    for (TCfgCompareRow* r : vList->AllRows()) paintRow(r);
}

// Replaces the rows with copies of the given configuration; null leaves the tree empty.
// pasteConfig passes FConfig itself, so FConfig must not be cleared here.
void TDefineActionsForm::SetConfig(const TConfig* config) {
    rtl::RunMethod(kUnit, kClass, "SetConfig", [&] {
        vList->clear();
        if (config) {
            for (int i = 0; i < config->Items()->Count(); ++i)
                DoAddItemToNode(nullptr, config->Items()->GetItem(i), true);
            // Marks the loaded rows so that GetConfig keeps their stored values instead of setting
            // them to the defaults.
            for (TCfgCompareRow* r : vList->AllRows()) r->KeepValue = true;
        }
        paintAll();
        vList->expandAll();
        UpdateActions();
    });
}

// Rebuilds FConfig from the rows and returns it. The form keeps ownership, and the next call or a
// paste replaces the contents, so a caller needing them longer has to copy them.
TConfig* TDefineActionsForm::GetConfig() {
    return rtl::RunMethod(kUnit, kClass, "GetConfig", [&] {
        FConfig->Clear();
        std::function<void(QTreeWidgetItem*, TCfgItemList*)> clone = [&](QTreeWidgetItem* parent, TCfgItemList* into) {
            for (int i = 0; i < parent->childCount(); ++i) {
                TCfgCompareRow* r = vList->Row(parent->child(i));
                std::unique_ptr<TCfgItem> copy = r->Item->Clone();
                // A row not marked by KeepValue starts with its default as its value.
                if (!r->KeepValue) copy->SetValue(r->Item->GetDefaultValue());
                // Taken before the move, because the unique_ptr is empty afterwards and the child
                // rows still need the list of the added item.
                TCfgItem* added = copy.get();
                into->Add(std::move(copy));
                clone(r, added->Items());
            }
        };
        try {
            // Starting at the invisible root lets top-level rows go through the same recursion as
            // nested ones.
            clone(vList->invisibleRootItem(), FConfig->Items());
        } catch (...) { rtl::RaiseLocated(rtl::RoutineHeader(QStringLiteral("_DoNodeClone"))); }
        return FConfig.get();
    });
}

// Returns true on acceptance; the edited result is then fetched with GetConfig. Window settings
// are saved after a cancel too.
bool TDefineActionsForm::Execute() {
    return rtl::RunMethod(kUnit, kClass, "Execute", [&] {
        UpdateActions();
        PropStorageEh->LoadProperties();
        const bool ok = uikit::dialogs().execDialog(*this) == QDialog::Accepted;
        PropStorageEh->SaveProperties();
        return ok;
    });
}

// Compares without regard to case and outer blanks, so " abc" clashes with "ABC". The item given
// as except is skipped by pointer, which lets an edited parameter keep its own identifier.
bool TDefineActionsForm::idInUse(const QString& id, const TCfgItem* except) const {
    const QString key = id.trimmed().toUpper();
    for (const TCfgCompareRow* r : vList->AllRows())
        if (r->Item != except && r->Item->Id().trimmed().toUpper() == key) return true;
    return false;
}

// Obtains one item, from the clipboard or from the edit dialog, and adds it as a row. A whole
// configuration on the clipboard is handed to pasteConfig instead.
void TDefineActionsForm::DoAdd(TCfgCompareRow* row, bool asChild, bool fromClipboard) {
    rtl::RunMethod(kUnit, kClass, "DoAdd", [&] {
        std::unique_ptr<TCfgItem> item;
        if (fromClipboard) {
            const QString text = TNClipboard::AsText();
            if (text.isEmpty()) return;
            switch (CfgClipKindOf(text)) {
            case TCfgClipKind::Item:
                item = CfgItemFromClipText(text);
                break;
            case TCfgClipKind::Config:
                pasteConfig(row, text);
                return;
            case TCfgClipKind::None:
                return;
            }
            // The text was recognised as an item but produced none, so there is nothing to add.
            if (!item) return;
        } else {
            TConfigEditItemForm dialog(this);
            auto fresh = std::make_unique<TCfgItem>();
            fresh->SetItemType(ciString);
            dialog.SetItem(fresh.get());
            // A new parameter is not in the tree yet, so no row is excluded from the search.
            dialog.IdInUse = [this](const QString& id) { return idInUse(id, nullptr); };
            if (!dialog.Execute()) return;
            // The dialog owns its item and ends with this block, so the item has to be cloned.
            item = dialog.Item()->Clone();
        }
        QTreeWidgetItem* parent = nullptr;
        // Without asChild the new row becomes a sibling of a nested row, but a child of a
        // top-level one. With B inside A, a paste at either A or B ends up inside A.
        if (asChild)
            parent = row;
        else if (row)
            parent = row->parent() ? row->parent() : row;
        TCfgCompareRow* added = DoAddItemToNode(parent, item.get(), true);
        paintAll();
        added->setExpanded(true);
        vList->expandRecursively(vList->indexFromItem(added));
        if (parent) parent->setExpanded(true);
        // Leaves the new row as the sole selection, so a following delete does not hit rows
        // selected earlier.
        vList->clearSelection();
        vList->setCurrentItem(added);
        added->setSelected(true);
        UpdateActions();
    });
}

// Asks how to load a configuration from the clipboard. The text is converted before the question
// appears, and cancelling leaves the rows as they were.
void TDefineActionsForm::pasteConfig(TCfgCompareRow* row, const QString& text) {
    std::unique_ptr<TConfig> pasted = ConfigFromClipText(text);
    // The form's own configuration serves as a holder here; GetConfig rebuilds it from the rows
    // when it is next called.
    FConfig->Assign(pasted.get());
    switch (TConfigLoadFromClipboardAskDialogForm::ExecuteAsk(this)) {
    case TConfigLoadFromClipboardAskDialogForm::mrAll:
        // Replaces the whole tree, so the rows present before are gone.
        SetConfig(FConfig.get());
        break;
    case TConfigLoadFromClipboardAskDialogForm::mrYes:
        // The pasted items go below the current row, or to the top level when there is none.
        for (int i = 0; i < FConfig->Items()->Count(); ++i) DoAddItemToNode(row, FConfig->Items()->GetItem(i), true);
        if (row) vList->expandRecursively(vList->indexFromItem(row));
        break;
    case TConfigLoadFromClipboardAskDialogForm::mrOk: {
        // Chooses the parent as DoAdd does: beside a nested row, inside a top-level row, and at
        // the top level without a row.
        QTreeWidgetItem* parent = row ? (row->parent() ? row->parent() : row) : nullptr;
        for (int i = 0; i < FConfig->Items()->Count(); ++i) DoAddItemToNode(parent, FConfig->Items()->GetItem(i), true);
        vList->expandAll();
        break;
    }
    default:
        break;
    }
    paintAll();
    UpdateActions();
}

void TDefineActionsForm::DoEdit() {
    rtl::RunMethod(kUnit, kClass, "aEditExecute", [&] {
        TCfgCompareRow* r = focused();
        if (!r) return;
        TConfigEditItemForm dialog(this);
        dialog.SetItem(r->Item);
        // The edited item is left out of the search, otherwise its unchanged identifier would
        // count as taken.
        dialog.IdInUse = [this, r](const QString& id) { return idInUse(id, r->Item); };
        if (!dialog.Execute()) return;
        // The values go into the existing item, so the row keeps its item pointer and its child
        // rows. Repainting this one row is enough because the structure is unchanged.
        r->Item->AssignValue(dialog.Item());
        paintRow(r);
    });
}

void TDefineActionsForm::DoDelete() {
    rtl::RunMethod(kUnit, kClass, "aDelExecute", [&] {
        const QList<TCfgCompareRow*> selected = vList->SelectedRows();
        if (selected.isEmpty()) return;
        if (uikit::dialogs().messageBox(
                this, QMessageBox::Question, windowTitle(),
                QStringLiteral("Удалить выделенные параметры (%1), включая вложенные параметры?").arg(selected.size()),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        // A row inside a selected row goes with it.
        QList<TCfgCompareRow*> outer;
        // Deleting a row deletes its children, so a selected row inside another selected one must
        // not be deleted a second time. With A, its child B and C selected, just A and C remain.
        for (TCfgCompareRow* r : selected)
            if (!r->parent() || !insideAny(r->parent(), selected)) outer << r;
        for (TCfgCompareRow* r : outer) {
            detach(vList, r);
            delete r;
        }
        // A parent that has lost its last child changes colour.
        paintAll();
        UpdateActions();
    });
}

// Moves one row next to or into the target. The mode must not be dmNowhere, as the row would be
// left outside the tree; DoDrop returns before that.
void TDefineActionsForm::placeRow(TCfgCompareRow* row, TCfgCompareRow* target, TDropMode mode) {
    // Detaching comes before the index lookup because it can shift the target. With X, A, B,
    // placing X below A finds A at 0 and inserts at 1, giving A, X, B.
    detach(vList, row);
    QTreeWidgetItem* parent = target->parent() ? target->parent() : vList->invisibleRootItem();
    switch (mode) {
    case dmAbove:
        parent->insertChild(parent->indexOfChild(target), row);
        break;
    case dmBelow:
        parent->insertChild(parent->indexOfChild(target) + 1, row);
        break;
    case dmOn:
        target->insertChild(0, row);
        break;
    case dmNowhere:
        break;
    }
}

// Carries out a drop by moving the selected rows inside this tree or by inserting copies, then
// repaints the tree.
void TDefineActionsForm::DoDrop(TCfgCompareTree* source, TCfgCompareRow* target, TDropMode mode, bool copy) {
    rtl::RunMethod(kUnit, kClass, "vListDragDrop", [&] {
        // Repeated here because the method can be called without going through the tree's event
        // handlers.
        if (!source || !target || !vList->CanDrop(source, target)) return;
        QList<TCfgCompareRow*> work = source->SelectedRows();
        if (!copy && source == vList) {
            if (mode == dmNowhere) return;
            for (TCfgCompareRow* r : work) placeRow(r, target, mode);
        } else {
            if (mode == dmNowhere) return;
            // Every copied row leaves the working list, those copied inside a
            // selected ancestor included, so each selected row is copied once.
            std::function<TCfgCompareRow*(TCfgCompareRow*, QTreeWidgetItem*)> copyRow =
                [&](TCfgCompareRow* r, QTreeWidgetItem* parent) -> TCfgCompareRow* {
                // Has to happen before the early return below, since the outer loop ends only when
                // the list is empty. A row that yields no copy would otherwise be tried forever.
                work.removeOne(r);
                const TCfgItem* from = nullptr;
                // Rows of kind 0 supply their own item. Other rows supply the B item if there is
                // no A item; a row offering neither is skipped.
                if (r->Kind == 0)
                    from = r->Item;
                else if (!r->ItemA && r->ItemB)
                    from = r->ItemB;
                if (!from) return nullptr;
                // Sub-items are not taken along, because children are copied according to their
                // own selection.
                TCfgCompareRow* c = DoAddItemToNode(parent, from, false);
                for (int i = 0; i < r->childCount(); ++i) {
                    TCfgCompareRow* child = source->Row(r->child(i));
                    // A selected row below an unselected one is not reached from here. It stays in
                    // the working list and is copied later as a separate row.
                    if (child->isSelected()) copyRow(child, c);
                }
                return c;
            };
            while (!work.isEmpty()) {
                // The copy is first built at the top level with its selected children; placeRow
                // then moves the finished branch to the target.
                TCfgCompareRow* c = copyRow(work.first(), nullptr);
                if (c) placeRow(c, target, mode);
            }
        }
        // Opens the target so that the rows dropped into it are visible.
        if (mode == dmOn) vList->expandRecursively(vList->indexFromItem(target));
        paintAll();
        UpdateActions();
    });
}

} // namespace dorvex

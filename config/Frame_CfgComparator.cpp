/*
 * Shows two configurations side by side in one tree and lets the user carry values and parameters
 * from A, the reference, over to B. Each Compare overload fills the frame's own FConfigA and
 * FConfigB, and buildRows then pairs their items into rows. Rows hold bare pointers into both
 * configurations, so they have to be cleared before either is reloaded or destroyed. After a row's
 * items or values change, UpdateState has to run before paintRow and ShowDetails, which go by the
 * stored state. Edits stay in FConfigB until the save action hands it to OnSaveFile.
 */
#include "Frame_CfgComparator.h"

#include <QAction>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSet>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "rtl/Exception.h"
#include "xmldom/XmlDom.h"

namespace dorvex {

const char* const kCfgRowsMimeType = "application/x-qim-cfg-rows";

namespace {
const char* const kUnit = "Frame_CfgComparator";
const char* const kClass = "TCfgComparatorFrame";

// Logical column numbers, in the order of the header labels. They stay valid when the user drags
// sections about, since that changes only the visual order.
enum { colCaptionA = 0, colValueA = 1, colState = 2, colCaptionB = 3, colValueB = 4 };

// Picture of a row's state (the entries of the comparator's image list).
int StateImage(const TCfgCompareRow* row) {
    // The numbers are keys of FStateImages and have to match its entries in the constructor. Equal
    // covers two cases: 4 for a real pair, 8 for a row with no items. Rows that differ and rows
    // only in A share picture 9 and are told apart by colour.
    switch (row->State) {
    case TCfgCompareRow::csEqual:
        return row->ItemA && row->ItemB ? 4 : 8;
    case TCfgCompareRow::csOnlyB:
        return 10;
    default:
        return 9;
    }
}

// The one rule for "same caption". buildRows and ParamClone both rely on it; if they compared
// differently, copying could miss an item that pairing would have matched.
QString captionKey(const QString& caption) { return caption.toUpper(); }
} // namespace

// ---------------------------------------------------------------- rows

void TCfgCompareRow::UpdateState() {
    // Only the values are compared, and exactly: "On" and "on" differ. Captions that differ in
    // letter case, or differing sub-items, do not make a pair differ. A row with neither item
    // counts as equal.
    if (ItemA && ItemB)
        State = ItemA->Value() == ItemB->Value() ? csEqual : csDiffer;
    else if (ItemA)
        State = csOnlyA;
    else if (ItemB)
        State = csOnlyB;
    else
        State = csEqual;
}

// Used by the tree's sorting. The column comes from the tree, with the state column as the
// fallback for a row that is in no tree.
bool TCfgCompareRow::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : colState;
    if (other.type() != Type) return QTreeWidgetItem::operator<(other);
    const auto& o = static_cast<const TCfgCompareRow&>(other);
    if (column == colState) return State < o.State;
    const bool sideA = column == colCaptionA || column == colValueA;
    const TCfgItem* mine = sideA ? ItemA : ItemB;
    // Two rows that both lack the side give false either way round and so count as equal, which a
    // sort needs for a consistent order. In descending order the rows without the side come first.
    const TCfgItem* theirs = sideA ? o.ItemA : o.ItemB;
    // A row missing the compared side sorts after one that has it.
    if (!mine || !theirs) return mine && !theirs;
    const bool byCaption = column == colCaptionA || column == colCaptionB;
    // Plain text order, case-sensitive and not numeric: the value "10" sorts before "9".
    return byCaption ? mine->Caption() < theirs->Caption() : mine->Value() < theirs->Value();
}

// ---------------------------------------------------------------- tree

TCfgCompareTree::TCfgCompareTree(QWidget* parent) : QTreeWidget(parent) {}

// Remembers where the left button went down; DragStartsAt measures the distance from this point. A
// press of another button clears the mark.
void TCfgCompareTree::mousePressEvent(QMouseEvent* e) {
    FPressed = e->button() == Qt::LeftButton;
    FPressPos = e->position().toPoint();
    QTreeWidget::mousePressEvent(e);
}

// Decides whether a move has become a drag: left button pressed here and still held, no drag under
// way, and the pointer over the current row, which must have an item behind it.
bool TCfgCompareTree::DragStartsAt(const QPoint& pos, Qt::MouseButtons buttons) const {
    if (!FPressed || !(buttons & Qt::LeftButton) || FDragging) return false;
    const auto* row = static_cast<const TCfgCompareRow*>(itemAt(pos));
    if (!row || row != currentItem() || !(row->Item || row->ItemA || row->ItemB)) return false;
    const QPoint moved = pos - FPressPos;
    // The larger of the two distances counts, not their sum: a move by 3 and -5 pixels measures 5.
    return std::max(std::abs(moved.x()), std::abs(moved.y())) >= DragThreshold;
}

void TCfgCompareTree::mouseMoveEvent(QMouseEvent* e) {
    if (DragStartsAt(e->position().toPoint(), e->buttons())) {
        // Cleared beforehand because startDrag returns only when the drag is over, and the release
        // that ended it need not reach this widget. A mark left set could start another drag on
        // the next move.
        FPressed = false;
        startDrag(Qt::CopyAction | Qt::MoveAction);
        // The base class resets its state after a drag of its own. This branch goes round it, so
        // the view would otherwise be left in whatever state the press gave it.
        setState(NoState);
        return;
    }
    // The view would start a drag of its own at the platform's distance.
    if (FPressed && (e->buttons() & Qt::LeftButton) && state() == DraggingState) return;
    QTreeWidget::mouseMoveEvent(e);
}

void TCfgCompareTree::mouseReleaseEvent(QMouseEvent* e) {
    FPressed = false;
    QTreeWidget::mouseReleaseEvent(e);
}

void TCfgCompareTree::startDrag(Qt::DropActions supportedActions) {
    // The flag stands for the whole drag and is rolled back on an exception too. It keeps
    // DragStartsAt from starting a second drag from events handled meanwhile.
    QScopedValueRollback<bool> dragging(FDragging, true);
    QTreeWidget::startDrag(supportedActions);
}

// Depth first, a parent before its children, collapsed rows included. The order is that of the
// tree at the moment, so it changes with sorting.
QList<TCfgCompareRow*> TCfgCompareTree::AllRows() const {
    QList<TCfgCompareRow*> out;
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* parent) {
        for (int i = 0; i < parent->childCount(); ++i) {
            out << Row(parent->child(i));
            walk(parent->child(i));
        }
    };
    walk(invisibleRootItem());
    return out;
}

// Gives the selected rows in tree order, whatever the order in which they were selected.
QList<TCfgCompareRow*> TCfgCompareTree::SelectedRows() const {
    QList<TCfgCompareRow*> out;
    for (TCfgCompareRow* r : AllRows())
        if (r->isSelected()) out << r;
    return out;
}

QStringList TCfgCompareTree::mimeTypes() const { return {QString::fromLatin1(kCfgRowsMimeType)}; }

QMimeData* TCfgCompareTree::mimeData(const QList<QTreeWidgetItem*>&) const {
    // The receiver reads the selected rows of the source tree itself.
    auto* data = new QMimeData;
    // The format is set although it has no bytes, because a drop target can recognise the drag
    // only by a format that is present.
    data->setData(QString::fromLatin1(kCfgRowsMimeType), QByteArray());
    return data;
}

// ---------------------------------------------------------------- frame

TCfgComparatorFrame::TCfgComparatorFrame(QWidget* parent)
    : QWidget(parent), FConfigA(std::make_unique<TConfig>()),
      FConfigB(std::make_unique<TConfig>()), FStateImages{{4, TCfgPicture::StateEqual},
                                                          {8, TCfgPicture::StateNothing},
                                                          {9, TCfgPicture::StateDiffers},
                                                          {10, TCfgPicture::StateOnlyB}} {
    rtl::RunMethod(kUnit, kClass, "Create", [&] {
        vList = new TCfgCompareTree(this);
        vList->setObjectName(QStringLiteral("vList"));
        vList->setColumnCount(5);
        vList->setHeaderLabels({QStringLiteral("Параметр (A)"), QStringLiteral("Значение (A)"), QString(),
                                QStringLiteral("Параметр (Б)"), QStringLiteral("Значение (Б)")});
        for (int c : {colCaptionA, colValueA, colCaptionB, colValueB}) vList->setColumnWidth(c, 150);
        vList->setColumnWidth(colState, 22);
        vList->header()->setSectionResizeMode(colState, QHeaderView::Fixed);
        vList->header()->setSectionsMovable(true);
        vList->header()->setSectionsClickable(true);
        // Needed for more than looks: QTreeWidget takes its sort column from the header's shown
        // indicator, and the rows' operator< asks for that column.
        vList->header()->setSortIndicatorShown(true);
        vList->header()->setStretchLastSection(false);
        vList->setSelectionMode(QAbstractItemView::ExtendedSelection);
        vList->setSelectionBehavior(QAbstractItemView::SelectRows);
        vList->setRootIsDecorated(true);
        vList->setUniformRowHeights(true);
        vList->setIconSize(QSize(16, 16));
        vList->setStyleSheet(QStringLiteral("QTreeView::item { height: 22px; }"));
        vList->setDragEnabled(true);
        vList->setDragDropMode(QAbstractItemView::DragOnly);
        vList->setAcceptDrops(false);
        // The context menu consists of the actions added to vList below, the separator included.
        vList->setContextMenuPolicy(Qt::ActionsContextMenu);

        mmComment = new QPlainTextEdit(this);
        mmComment->setObjectName(QStringLiteral("mmComment"));
        mmComment->setLineWrapMode(QPlainTextEdit::NoWrap);
        mmComment->setReadOnly(true);
        spComment = new QSplitter(Qt::Vertical, this);
        spComment->setHandleWidth(4);
        spComment->addWidget(vList);
        spComment->addWidget(mmComment);
        spComment->setStretchFactor(0, 1);
        // The pane stays hidden until ShowDetails has a row to describe.
        mmComment->hide();
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->addWidget(spComment);

        aValueSetFromEtalon = new QAction(QStringLiteral("Восстановить из эталона"), this);
        aParamClone = new QAction(QStringLiteral("Копировать параметр из эталона"), this);
        aSave = new QAction(QStringLiteral("Сохранить изменения"), this);
        aSave->setShortcut(QKeySequence(QStringLiteral("Ctrl+F2")));
        aSave->setShortcutContext(Qt::WindowShortcut);
        auto* sep = new QAction(this);
        sep->setSeparator(true);
        vList->addActions({aValueSetFromEtalon, aParamClone, sep, aSave});
        addAction(aSave);
        connect(aValueSetFromEtalon, &QAction::triggered, this, [this] { ValueSetFromEtalon(); });
        connect(aParamClone, &QAction::triggered, this, [this] { ParamClone(); });
        // The handler gets a pointer to B, which the frame goes on owning. FChanged is cleared
        // only after the handler returns, so a save that throws leaves the changes marked as
        // unsaved and the action usable.
        connect(aSave, &QAction::triggered, this, [this] {
            rtl::RunMethod(kUnit, kClass, "aSaveExecute", [&] {
                if (!OnSaveFile || !FChanged) return;
                OnSaveFile(FConfigB.get());
                FChanged = false;
                UpdateActions();
            });
        });
        // Automatic sorting is not switched on, so header clicks are handled here and rows stay
        // put while they are built or edited. The order flips on each click, whichever column it
        // hits: after a comparison, which sorts descending, the first click sorts ascending.
        connect(vList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
            sortBy(column, FSortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
        });
        // A click on the row that is already current changes no current item, so it needs this
        // connection besides the next one.
        connect(vList, &QTreeWidget::itemClicked, this,
                [this](QTreeWidgetItem*) { ShowDetails(vList->Row(vList->currentItem())); });
        connect(vList, &QTreeWidget::currentItemChanged, this,
                [this](QTreeWidgetItem* cur) { ShowDetails(cur ? vList->Row(cur) : nullptr); });
        connect(vList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
        UpdateActions();
    });
}

TCfgComparatorFrame::~TCfgComparatorFrame() {
    // The rows point into both configurations: they go first.
    vList->clear();
}

QIcon TCfgComparatorFrame::StateIcon(int imageIndex) const { return FStateImages.Icon(imageIndex); }

void TCfgComparatorFrame::loadSide(TConfig* config, const QString& fileName) {
    if (QFileInfo(fileName).isFile()) config->LoadFromFile(fileName, TCfgLoadMode::Editor);
}

// The rows go before the files are loaded, because loading replaces the items they point to. The
// other overloads keep the same order.
void TCfgComparatorFrame::Compare(const QString& fileNameA, const QString& fileNameB) {
    rtl::RunMethod(kUnit, kClass, "Compare (files)", [&] {
        vList->clear();
        loadSide(FConfigA.get(), fileNameA);
        loadSide(FConfigB.get(), fileNameB);
        buildRows();
    });
}

// Both sides are built from the documents' text, so edits made to B here do not reach the caller's
// document.
void TCfgComparatorFrame::Compare(const xmldom::Document& a, const xmldom::Document& b) {
    rtl::RunMethod(kUnit, kClass, "Compare (documents)", [&] {
        vList->clear();
        FConfigA->SetXml(a.xml());
        FConfigB->SetXml(b.xml());
        buildRows();
    });
}

// The arguments are const and only read. Edits go to FConfigB, and a caller who wants them back
// gets them through OnSaveFile.
void TCfgComparatorFrame::Compare(const TConfig* a, const TConfig* b) {
    rtl::RunMethod(kUnit, kClass, "Compare (configurations)", [&] {
        vList->clear();
        FConfigA->Assign(a);
        FConfigB->Assign(b);
        buildRows();
    });
}

void TCfgComparatorFrame::Compare(const TConfig* a, const QString& fileNameB) {
    rtl::RunMethod(kUnit, kClass, "Compare (configuration, file)", [&] {
        vList->clear();
        FConfigA->Assign(a);
        loadSide(FConfigB.get(), fileNameB);
        buildRows();
    });
}

// Drops the rows, the details and the change mark. The two configurations keep their contents.
void TCfgComparatorFrame::Reset() {
    FChanged = false;
    vList->clear();
    mmComment->hide();
    UpdateActions();
}

// Needs both configurations filled. It works in passes: a row for each A item, then the pairing of
// B items, then painting, when each row's final state is known. The change mark is cleared because
// a new comparison has no edits yet.
void TCfgComparatorFrame::buildRows() {
    FChanged = false;
    vList->setUpdatesEnabled(false);
    vList->clear();
    mmComment->hide();
    // A side: one row per item, nested as the items are.
    std::function<void(TCfgItemList*, QTreeWidgetItem*)> addA = [&](TCfgItemList* list, QTreeWidgetItem* parent) {
        for (int i = 0; i < list->Count(); ++i) {
            TCfgItem* item = list->GetItem(i);
            auto* row = new TCfgCompareRow;
            row->ItemA = item;
            // Makes the row "only in A" for now; the B pass updates it if a partner turns up.
            row->UpdateState();
            parent->addChild(row);
            addA(item->Items(), row);
        }
    };
    addA(FConfigA->Items(), vList->invisibleRootItem());
    // Has to be filled before any B row is added: the loop below reads ItemA of each row without a
    // check, and a row made for B alone has none.
    QHash<QString, QList<TCfgCompareRow*>> free; // rows of A still without a B item, by caption, in tree order
    for (TCfgCompareRow* r : vList->AllRows()) free[captionKey(r->ItemA->Caption())] << r;
    // B side: each item pairs with the first row, anywhere in the tree, whose
    // A caption is the same but for letter case and which holds no B item yet;
    // an item without such a row gets a row of its own under the row of its
    // parent item. So every B item is shown, duplicates of a caption included.
    std::function<void(TCfgItemList*, QTreeWidgetItem*)> addB = [&](TCfgItemList* list, QTreeWidgetItem* parent) {
        for (int i = 0; i < list->Count(); ++i) {
            TCfgItem* item = list->GetItem(i);
            auto found = free.find(captionKey(item->Caption()));
            TCfgCompareRow* took = nullptr;
            // Taking the row out of the list is what keeps it from pairing twice. With "Port",
            // "Port" in A and "PORT", "port", "Port" in B, the first two B items take the two A
            // rows in order and the third gets a row of its own.
            if (found != free.end() && !found->isEmpty()) took = found->takeFirst();
            if (!took) {
                took = new TCfgCompareRow;
                parent->addChild(took);
            }
            took->ItemB = item;
            took->UpdateState();
            // Sub-items without a partner land under the row their parent got, even when that row
            // was made for an A item elsewhere in the tree.
            addB(item->Items(), took);
        }
    };
    addB(FConfigB->Items(), vList->invisibleRootItem());
    for (TCfgCompareRow* r : vList->AllRows()) paintRow(r);
    // Qt sorts the children of each row among themselves, so the nesting is kept. This also sets
    // FSortOrder for the next header click.
    sortBy(colState, Qt::DescendingOrder);
    vList->expandAll();
    vList->setUpdatesEnabled(true);
    UpdateActions();
}

// The indicator is set before the sort because the rows' comparison takes the column from it. The
// order is kept so that the next header click can reverse it.
void TCfgComparatorFrame::sortBy(int column, Qt::SortOrder order) {
    FSortOrder = order;
    vList->header()->setSortIndicator(column, order);
    vList->sortItems(column, order);
}

// Writes texts, picture, colours and font anew from the row's items and state, so it serves both
// for a new row and after an edit. A missing side gives empty cells.
void TCfgComparatorFrame::paintRow(TCfgCompareRow* row) {
    row->setText(colCaptionA, row->ItemA ? row->ItemA->Caption() : QString());
    row->setText(colValueA, row->ItemA ? row->ItemA->Value() : QString());
    row->setText(colCaptionB, row->ItemB ? row->ItemB->Caption() : QString());
    row->setText(colValueB, row->ItemB ? row->ItemB->Value() : QString());
    row->setIcon(colState, StateIcon(StateImage(row)));
    // Indexed by the number of the state, so its order has to follow the State enumeration.
    static const QColor kBack[] = {QColor(), QColor(0, 255, 0), QColor(255, 255, 0), QColor(0, 255, 255)};
    QFont font = vList->font();
    font.setBold(row->State != TCfgCompareRow::csEqual);
    for (int c = 0; c < 5; ++c) {
        // An empty brush gives the row back the view's own background, which matters when a
        // coloured row becomes equal after a copy.
        row->setBackground(c, row->State == TCfgCompareRow::csEqual ? QBrush() : QBrush(kBack[row->State]));
        row->setForeground(c, QBrush(Qt::black));
        row->setFont(c, font);
    }
}

// Repeats the conditions under which the commands act: restoring a value needs a differing
// top-level row in the selection, copying a parameter needs a row only in A that is top-level or
// whose parent has a B item. ParamClone checks the current row again by itself.
void TCfgComparatorFrame::UpdateActions() {
    bool differ = false, onlyA = false;
    for (QTreeWidgetItem* it : vList->selectedItems()) {
        const TCfgCompareRow* r = vList->Row(it);
        differ |= !r->parent() && r->State == TCfgCompareRow::csDiffer;
        onlyA |= r->State == TCfgCompareRow::csOnlyA && (!r->ParentRow() || r->ParentRow()->ItemB);
    }
    aValueSetFromEtalon->setEnabled(differ);
    aParamClone->setEnabled(onlyA);
    aSave->setEnabled(OnSaveFile && FChanged);
}

// Copies A's value into B for each selected top-level row that differs; other rows of a mixed
// selection are passed over. The rows are not sorted again, so they keep their places under the
// user's eyes.
void TCfgComparatorFrame::ValueSetFromEtalon() {
    rtl::RunMethod(kUnit, kClass, "aValueSetFromEtalonExecute", [&] {
        for (QTreeWidgetItem* it : vList->selectedItems()) {
            TCfgCompareRow* r = vList->Row(it);
            if (r->parent() || r->State != TCfgCompareRow::csDiffer) continue;
            r->ItemB->SetValue(r->ItemA->Value());
            FChanged = true;
            r->UpdateState();
            paintRow(r);
        }
        // The details pane may still show the old value of the current row, so it is filled again.
        ShowDetails(vList->Row(vList->currentItem()));
        UpdateActions();
    });
}

// Works on the current row, not on the whole selection. Nothing happens unless that row is only in
// A.
void TCfgComparatorFrame::ParamClone() {
    rtl::RunMethod(kUnit, kClass, "aParamCloneExecute", [&] {
        auto* r = static_cast<TCfgCompareRow*>(vList->currentItem());
        if (!r || r->State != TCfgCompareRow::csOnlyA) return;
        // A nested parameter goes under the B item of its parent row; without
        // one there is no place for it in B.
        TCfgItemList* target = FConfigB->Items();
        if (TCfgCompareRow* parent = r->ParentRow()) {
            if (!parent->ItemB) return;
            target = parent->ItemB->Items();
        }
        // What B holds already is taken, not copied again: an unpaired item of the same
        // caption in the target list becomes the row's B item.
        QSet<const TCfgItem*> paired;
        // The whole tree is searched, because a B item of the target list may be paired with a row
        // in another branch.
        for (const TCfgCompareRow* row : vList->AllRows())
            if (row->ItemB) paired.insert(row->ItemB);
        TCfgItem* existing = nullptr;
        for (int k = 0; k < target->Count() && !existing; ++k)
            if (TCfgItem* it = target->GetItem(k);
                !paired.contains(it) && captionKey(it->Caption()) == captionKey(r->ItemA->Caption()))
                existing = it;
        FChanged = true;
        if (existing) {
            r->ItemB = existing;
        } else {
            // Add returns the position of the copy, and the row takes its B item from that
            // position in the list.
            const int i = target->Add(r->ItemA->Clone());
            r->ItemB = target->GetItem(i);
            // the copy brings the sub-items along: rows of the sub-items still without a B
            // item show their copies, so that copying them later adds nothing twice
            std::function<void(TCfgCompareRow*)> pairChildren = [&](TCfgCompareRow* parent) {
                for (int c = 0; c < parent->childCount(); ++c) {
                    auto* child = static_cast<TCfgCompareRow*>(parent->child(c));
                    // Skips a row that stands for B alone or already has a partner; its branch is
                    // not entered, so pairs found earlier are kept.
                    if (!child->ItemA || child->ItemB || !parent->ItemA || !parent->ItemB) continue;
                    TCfgItemList* from = parent->ItemA->Items();
                    for (int k = 0; k < from->Count(); ++k)
                        if (from->GetItem(k) == child->ItemA && k < parent->ItemB->Items()->Count()) {
                            child->ItemB = parent->ItemB->Items()->GetItem(k);
                            break;
                        }
                    child->UpdateState();
                    paintRow(child);
                    pairChildren(child);
                }
            };
            pairChildren(r);
        }
        r->UpdateState();
        paintRow(r);
        ShowDetails(r);
        UpdateActions();
    });
}

// Fills the details pane for a row. Without a row the pane keeps what it shows. Each case uses the
// items without a check, relying on the state being up to date with them.
void TCfgComparatorFrame::ShowDetails(TCfgCompareRow* row) {
    if (!row) return;
    const auto cv = [](const TCfgItem* it) { return std::pair{it->Caption(), it->Value()}; };
    QString text;
    switch (row->State) {
    case TCfgCompareRow::csEqual:
        if (row->ItemA && row->ItemB)
            text =
                QStringLiteral("Параметр: \"%1\"\r\nЗначение:\r\n%2").arg(cv(row->ItemA).first, cv(row->ItemA).second);
        else
            text = QStringLiteral("Параметр и значение A/B не указаны.");
        break;
    case TCfgCompareRow::csDiffer:
        // All four texts go in through one arg() call, so a "%1" inside a caption or value is not
        // taken for a place marker.
        text = QStringLiteral("ПараметрA: \"%1\"\r\nЗначениеA:\r\n%2\r\nПараметрB: \"%3\"\r\nЗначениеB:\r\n%4")
                   .arg(row->ItemA->Caption(), row->ItemA->Value(), row->ItemB->Caption(), row->ItemB->Value());
        break;
    case TCfgCompareRow::csOnlyB:
        text = QStringLiteral("ПараметрB: \"%1\"\r\nЗначениеB:\r\n%2").arg(row->ItemB->Caption(), row->ItemB->Value());
        break;
    default:
        text = QStringLiteral("ПараметрA: \"%1\"\r\nЗначениеA:\r\n%2").arg(row->ItemA->Caption(), row->ItemA->Value());
        break;
    }
    mmComment->setPlainText(text);
    // The sizes are set only when the pane opens, so a height chosen with the splitter lasts from
    // row to row. At a height of 400 the list gets 310 and the pane 90; below 90 the list's share
    // is held at 0.
    if (mmComment->isHidden()) {
        mmComment->show();
        const int total = spComment->height();
        spComment->setSizes({std::max(0, total - 90), 90});
    }
}

} // namespace dorvex

/*
 * Builds windows in which the user picks records from a list or a tree and the caller gets their
 * values back. Init takes the parameters, has SetSQLText supply the query and loads the dataset
 * cds; ShowModal then runs the window and returns a code for the button used, and GetResultValues
 * turns the chosen keys into values of ResultField. The list and the tree keep marks in their own
 * controls and hand keys over as comma text through GetBookmarks and SetBookmarks. The standard
 * windows fill in missing field names in Init, before the query runs.
 */
#include "Worga/Fm_CustomReferenceForm.h"

#include "cds/ClientDataSet.h"
#include "rtl/StringList.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/VirtualDBTree.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace worga {

// Does not return, and callers such as defaultField count on that and have no exit of their own
// after the call.
void AssertionFailed(const QString& Message) { throw EAssertionFailed(Message); }

namespace {
QAction* newAction(QWidget* owner, const char* name, const QString& caption, const QString& hint) {
    auto* a = new QAction(caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(hint);
    // Adding the action to the window itself makes its shortcut work even if no toolbar or menu
    // shows it.
    owner->addAction(a);
    return a;
}

QPushButton* actionButton(QWidget* parent, const char* name, QAction* action) {
    auto* b = new QPushButton(action->text(), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedSize(100, 25);
    b->setToolTip(action->toolTip());
    // In a dialog, Enter would otherwise press an auto-default button while the user is in the
    // grid or the tree.
    b->setAutoDefault(false);
    // Only the enabled state follows the action, and only from its next change on; the caption and
    // hint are copied once.
    QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    QObject::connect(b, &QPushButton::clicked, action, [action] {
        if (action->isEnabled()) action->trigger();
    });
    return b;
}

// Reads what commaText writes. Keys pass through this pair on their way from the marks to the scan
// in GetResultValues, so both must keep the same TStringList format.
QStringList commaItems(const QString& text) {
    rtl::TStringList l;
    l.SetCommaText(text);
    QStringList out;
    for (int i = 0; i < l.Count(); ++i) out << l.Strings(i);
    return out;
}

QString commaText(const QStringList& items) {
    rtl::TStringList l;
    for (const QString& s : items) l.Add(s);
    return l.CommaText();
}

// A required default field: the property keeps its value, or takes the field's name when the
// dataset has that field.
void defaultField(QString& property, const cds::TClientDataSet& ds, const char* field, const char* propertyName) {
    // A name that is already set is taken as it is, without checking that the dataset has such a
    // field.
    if (!property.isEmpty()) return;
    if (!ds.FindField(QString::fromLatin1(field)))
        AssertionFailed(QStringLiteral("Property \"%1\" was not assigned").arg(QString::fromLatin1(propertyName)));
    property = QString::fromLatin1(field);
}
} // namespace

// ---------------------------------------------------------------- the base window

TFmCustomReferenceForm::TFmCustomReferenceForm(QWidget* owner) : TFmCustomForm(owner) {
    // Each descendant's constructor sets this name again, and the last one set is the key for the
    // saved placement and grid layouts.
    setObjectName(QStringLiteral("FmCustomReferenceForm"));
    setMinimumSize(380, 250);
    resize(460, 380);
    actRefresh = newAction(this, "actRefresh", QStringLiteral("Обновить"), QStringLiteral("Обновить"));
    actRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    actRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    actSelect = newAction(this, "actSelect", QStringLiteral("Выбрать"),
                          QStringLiteral("Фиксирование выбранных записей и закрытие окна"));
    actCancel = newAction(this, "actCancel", QStringLiteral("Закрыть"),
                          QStringLiteral("Закрытие окна без фиксирования выбранных записей"));
    actCleanSelect = newAction(this, "actCleanSelect", QStringLiteral("Отказ"),
                               QStringLiteral("Отказ от выбора каких-либо записей"));
    connect(actRefresh, &QAction::triggered, this, [this] { uikit::guarded([this] { actRefreshExecute(); }); });
    connect(actSelect, &QAction::triggered, this, [this] { uikit::guarded([this] { actSelectExecute(); }); });
    connect(actCancel, &QAction::triggered, this, [this] { actCancelExecute(); });
    connect(actCleanSelect, &QAction::triggered, this, [this] { actCleanSelectExecute(); });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    tbActions = new QToolBar(this);
    tbActions->setObjectName(QStringLiteral("tbActions"));
    tbActions->setIconSize(QSize(32, 32));
    tbActions->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbActions->addAction(actRefresh);
    outer->addWidget(tbActions);
    // Descendants put their grid or tree in here; the stretch of 1 gives it the height left
    // between the toolbar and the buttons.
    client_ = new QVBoxLayout;
    client_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(client_, 1);

    btnPanel = new QWidget(this);
    btnPanel->setObjectName(QStringLiteral("btnPanel"));
    auto* bl = new QHBoxLayout(btnPanel);
    bl->setContentsMargins(6, 6, 6, 6);
    btnRefuse = actionButton(btnPanel, "btnRefuse", actCleanSelect);
    btnSelect = actionButton(btnPanel, "btnSelect", actSelect);
    btnCancel = actionButton(btnPanel, "btnCancel", actCancel);
    bl->addWidget(btnRefuse);
    bl->addStretch(1);
    bl->addWidget(btnSelect);
    bl->addWidget(btnCancel);
    outer->addWidget(btnPanel);

    // The member shares its name with the namespace, but before "::" C++ looks only for namespaces
    // and types, so both can be used here. With the window as parent, the dataset is also found by
    // the first showing in the base class.
    cds = new cds::TClientDataSet(this);
    cds->setObjectName(QStringLiteral("cds"));
    connect(cds, &cds::TClientDataSet::dataSetChanged, this, [this] { actSelectUpdate(); });
    // Called from a constructor, this reaches only this class's rule and so cannot touch a control
    // that a descendant has yet to create.
    actSelectUpdate();
}

TFmCustomReferenceForm::~TFmCustomReferenceForm() = default;

// The query text and its parameters are built here once and stored; a later refresh runs the
// stored query again without asking SetSQLText. FMultiSelect is set before the refresh because the
// rule for the Select action may read it.
void TFmCustomReferenceForm::Init(bool MultiSelect, const QString& Params) {
    FParams = Params;
    FMultiSelect = MultiSelect;
    rtl::TStringList values;
    values.SetCommaText(Params);
    SetSQLText(FSQLText, FSQLParams, values);
    actRefreshExecute();
}

// This default leaves the query empty, so a window that supplies none ends with the assertion in
// RefreshQuery.
void TFmCustomReferenceForm::SetSQLText(QString& SQLText, TSQLParams& Params, const rtl::TStringList&) {
    Params.Clear();
    SQLText.clear();
}

void TFmCustomReferenceForm::RefreshQuery() {
    if (FSQLText.trimmed().isEmpty()) AssertionFailed(QStringLiteral("SQL query was not defined"));
    qimlib::TQueryBuild build;
    // The parameters have to be in the builder before Run executes the text and fills cds.
    FSQLParams.AddTo(*build);
    build->Run(*cds, FSQLText, true, true, false);
}

void TFmCustomReferenceForm::actRefreshExecute() {
    RefreshQuery();
    actSelectUpdate();
}

// Looks each chosen key up in the dataset and collects ResultField from the matching record, in
// the order of the keys. With keys 7, 3 and 9 and no record 9, the values of 7 and 3 come back.
QString TFmCustomReferenceForm::GetResultValues() {
    cds::TField* result = cds->FieldByName(ResultField);
    cds::TField* key = cds->FieldByName(KeyField);
    QStringList values;
    // Keeps the bound controls from following the scan. It has to be paired with EnableControls on
    // each way out, hence the catch that rethrows.
    cds->DisableControls();
    try {
        // Remembers the user's record; -1 means there is none to go back to.
        const cds::TBookmark keep = cds->Active() && !cds->IsEmpty() ? cds->Bookmark() : -1;
        // GetBookmarks is evaluated once, before the scan moves. In a single-select list it reads
        // the key from the current record, so a later call would give another key.
        for (const QString& k : commaItems(GetBookmarks())) {
            // the key is compared whole and in its letter case
            bool found = false;
            // Every key starts a new scan from the first record, so the cost is keys times
            // records.
            for (cds->First(); !cds->Eof(); cds->Next())
                if (key->AsString() == k) {
                    found = true;
                    break;
                }
            // The break left the dataset on the matching record, which is where result reads its
            // value. A key without a record adds nothing.
            if (found) values << result->AsString();
        }
        if (keep >= 0 && cds->BookmarkValid(keep)) cds->GotoBookmark(keep);
    } catch (...) {
        cds->EnableControls();
        throw;
    }
    cds->EnableControls();
    // A single value goes back as plain text, while several are joined as comma text, so the two
    // forms are not read the same way.
    return values.size() == 1 ? values.first() : commaText(values);
}

int TFmCustomReferenceForm::ShowModal() {
    FShownModal = true;
    // The records or marks may have changed since Init, so the Select action is brought up to date
    // before the window opens.
    actSelectUpdate();
    const int r = uikit::dialogs().execDialog(*this);
    FShownModal = false;
    return r;
}

// Going through done makes FormClose save the placement and layouts whichever button was used.
void TFmCustomReferenceForm::Finish(int ModalResult) { done(ModalResult); }

// The codes are 1 for select, 2 for close and 3 for refuse. None is zero, so a caller has to
// compare with the number and not just test for non-zero.
void TFmCustomReferenceForm::actSelectExecute() { Finish(1); }
void TFmCustomReferenceForm::actCancelExecute() { Finish(2); }
void TFmCustomReferenceForm::actCleanSelectExecute() { Finish(3); }

void TFmCustomReferenceForm::actSelectUpdate() { actSelect->setEnabled(cds->Active() && !cds->IsEmpty()); }

void TFmCustomReferenceForm::FormClose() {
    TFmCustomForm::FormClose();
    // ShowModal resets the flag as well; here it is already cleared while the window is closing.
    FShownModal = false;
}

// Escape and the window's close button: the Cancel button.
void TFmCustomReferenceForm::reject() { actCancel->trigger(); }

// ---------------------------------------------------------------- the list

TFmStdListReferenceForm::TFmStdListReferenceForm(QWidget* owner, int captionSize) : TFmCustomReferenceForm(owner) {
    setObjectName(QStringLiteral("FmStdListReferenceForm"));
    // The fields are defined before any query runs, so Init can find ID and CAPTION as defaults
    // and the first showing can create an empty dataset.
    cds->AddField(QStringLiteral("ID"), cds::ftLargeint);
    cds->AddField(QStringLiteral("CAPTION"), cds::ftString, captionSize)->SetDisplayLabel(QStringLiteral("Название"));
    pnlGrid = new QWidget(this);
    pnlGrid->setObjectName(QStringLiteral("pnlGrid"));
    auto* l = new QVBoxLayout(pnlGrid);
    l->setContentsMargins(0, 0, 0, 0);
    Grid = new uikit::TDBGridEh(pnlGrid);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->SetDataSet(cds);
    l->addWidget(Grid);
    Client()->addWidget(pnlGrid);
    connect(cds, &cds::TClientDataSet::scrolled, this, [this] { actSelectUpdate(); });
    // rows are marked in a multi-select window only
    Grid->OnBookmarkCheckEvents = [this](uikit::TDBGridEh&) { return FMultiSelect; };
    connect(Grid->View(), &QTableView::doubleClicked, this, [this] { uikit::guarded([this] { actSelectExecute(); }); });
}

// Replaces all columns: a hidden ID, the caption, the extra fields in the given order, and a
// filler. Each column is completed before the next Add, so no reference is held across a change of
// the collection.
void TFmStdListReferenceForm::SetColumns(int captionWidth, const QList<QPair<QString, int>>& extra) {
    uikit::TDBGridColumnsEh& columns = Grid->Columns();
    columns.Clear();
    uikit::TColumnEh& id = columns.Add();
    id.FieldName = QStringLiteral("ID");
    id.Visible = false;
    auto add = [&columns, this](const QString& field, int width) {
        uikit::TColumnEh& c = columns.Add();
        c.FieldName = field;
        c.Width = width;
        // The title comes from the dataset's field; a name the dataset lacks still gets a column,
        // without a title set here.
        if (cds::TField* f = cds->FindField(field)) c.Title.Caption = f->DisplayLabel();
    };
    add(QStringLiteral("CAPTION"), captionWidth);
    for (const auto& [field, width] : extra) add(field, width);
    // This column has no field and takes up the room to the right of the last real one.
    uikit::TColumnEh& filler = columns.Add();
    filler.Width = 1000;
    Grid->LayoutChanged();
}

void TFmStdListReferenceForm::Init(bool MultiSelect, const QString& Params) {
    // The order matters: the names are settled first, then the grid gets its key and mode, and
    // only then does the base Init load the data.
    defaultField(KeyField, *cds, "ID", "KeyField");
    defaultField(ResultField, *cds, "CAPTION", "ResultField");
    Grid->FieldKey = KeyField;
    Grid->SetMultiSelect(MultiSelect);
    TFmCustomReferenceForm::Init(MultiSelect, Params);
    Grid->LayoutChanged();
}

QString TFmStdListReferenceForm::GetBookmarks() {
    if (!cds->Active() || cds->IsEmpty()) return QString();
    // Marks count only in a multi-select window. With 5 and 8 marked the result is "5,8"; with no
    // marks, or in single-select, it is the key of the current record.
    if (!Grid->Bookmark().isEmpty() && FMultiSelect) return commaText(Grid->Bookmark());
    return cds->FieldByName(Grid->FieldKey)->AsString();
}

void TFmStdListReferenceForm::SetBookmarks(const QString& Keys) {
    if (!cds->Active() || cds->IsEmpty()) {
        Grid->Bookmark().clear();
    } else if (FMultiSelect) {
        // The given keys replace the earlier marks and are not added to them.
        Grid->Bookmark() = commaItems(Keys);
    } else {
        const QStringList keys = commaItems(Keys);
        // Single-select has no marks, so the first key moves the current record and further keys
        // are ignored. An empty text leaves the record where it is.
        if (!keys.isEmpty())
            cds->Locate(Grid->FieldKey, rtl::Variant(keys.first()), cds::TLocateOptions(cds::loCaseInsensitive));
    }
    Grid->BookmarkRefresh();
}

void TFmStdListReferenceForm::actSelectExecute() {
    // A double click calls this method directly and not through the action, so the enabled state
    // has to be worked out and tested here.
    actSelectUpdate();
    if (actSelect->isEnabled()) TFmCustomReferenceForm::actSelectExecute();
}

// ---------------------------------------------------------------- the trees

TFmCustomTreeReferenceForm::TFmCustomTreeReferenceForm(QWidget* owner) : TFmCustomReferenceForm(owner) {
    setObjectName(QStringLiteral("FmCustomTreeReferenceForm"));
    setMinimumHeight(245);
    pnlTree = new QWidget(this);
    pnlTree->setObjectName(QStringLiteral("pnlTree"));
    auto* l = new QVBoxLayout(pnlTree);
    l->setContentsMargins(0, 0, 0, 0);
    Tree = new uikit::TVirtualDBTree(pnlTree);
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->SetDataSet(cds);
    // Null in the parent field means a top-level record; CorrectParentId writes this same value
    // into records whose parent is absent.
    Tree->ValueRoot = rtl::Variant::Null();
    Tree->RootSelect = true;
    Tree->FilterFormatStr = QStringLiteral("%s");
    Tree->SetLevelExpandedNodes(2);
    Tree->setHeaderHidden(false);
    Tree->setHeaderLabels({QStringLiteral("Название")});
    Tree->OnCompareNodes = [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) {
        return TreeCompareNodes(a, b, column);
    };
    l->addWidget(Tree);
    Client()->addWidget(pnlTree);

    actSelAllBranch =
        newAction(this, "actSelAllBranch", QStringLiteral("Выделить всю ветку"), QStringLiteral("Выделить всю ветку"));
    actDeselectAllBranch = newAction(this, "actDeselectAllBranch", QStringLiteral("Снять выделение со всей ветки"),
                                     QStringLiteral("Снять выделение со всей ветки"));
    connect(actSelAllBranch, &QAction::triggered, this, [this] { actSelAllBranchExecute(); });
    connect(actDeselectAllBranch, &QAction::triggered, this, [this] { actDeselectAllBranchExecute(); });
    mnuTreePopup = new QMenu(this);
    mnuTreePopup->setObjectName(QStringLiteral("mnuTreePopup"));
    mnuTreePopup->addAction(actSelAllBranch);
    mnuTreePopup->addAction(actDeselectAllBranch);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The node under the mouse is made current first, so the branch commands act on it. The
        // position is relative to the viewport, not to the tree widget, hence the mapping through
        // viewport().
        mnuTreePopupPopup(pos);
        mnuTreePopup->popup(Tree->viewport()->mapToGlobal(pos));
    });
    connect(Tree, &QTreeWidget::itemDoubleClicked, this, [this] { uikit::guarded([this] { actSelectExecute(); }); });
    // the Select rule follows the current node and the marks
    connect(Tree, &QTreeWidget::currentItemChanged, this, [this] { actSelectUpdate(); });
    connect(Tree, &uikit::TVirtualDBTree::currentKeyChanged, this, [this] { actSelectUpdate(); });
    connect(Tree, &uikit::TVirtualDBTree::bookmarksChanged, this, [this] { actSelectUpdate(); });
}

void TFmCustomTreeReferenceForm::Init(bool MultiSelect, const QString& Params) {
    // The tree needs its field names before the base Init, whose refresh loads it. Nothing is
    // defaulted at this level, so the names must be set beforehand.
    Tree->FieldID = KeyField;
    Tree->FieldParentID = ParentKeyField;
    Tree->FieldText = ResultField;
    Tree->SetUseMultiSelect(MultiSelect);
    TFmCustomReferenceForm::Init(MultiSelect, Params);
}

QString TFmCustomTreeReferenceForm::GetBookmarks() {
    if (!cds->Active() || cds->IsEmpty()) return QString();
    if (!Tree->Bookmark().isEmpty() && FMultiSelect) return commaText(Tree->Bookmark());
    // Without a current node the key text is empty, and GetResultValues then has nothing to look
    // up.
    return rtl::VarToStr(Tree->ValueID());
}

void TFmCustomTreeReferenceForm::SetBookmarks(const QString& Keys) {
    if (!cds->Active() || cds->IsEmpty()) {
        Tree->Bookmark().clear();
    } else if (FMultiSelect) {
        Tree->Bookmark() = commaItems(Keys);
    } else {
        const QStringList keys = commaItems(Keys);
        if (!keys.isEmpty()) Tree->SetValueID(rtl::Variant(keys.first()));
    }
    Tree->BookmarkRefresh();
    // The marks were changed through the list itself, so the Select rule is applied again
    // explicitly.
    actSelectUpdate();
}

void TFmCustomTreeReferenceForm::actSelectUpdate() {
    const bool current = !rtl::VarToStr(Tree->ValueID()).isEmpty();
    // Reads as (marks or current node) in multi-select and as current node alone otherwise, since
    // "||" binds tighter than "?:".
    bool on = FMultiSelect ? !Tree->Bookmark().isEmpty() || current : current;
    // Marks can outlive the data they came from, so an open dataset with records is required as
    // well.
    if (on) on = cds->Active() && !cds->IsEmpty();
    actSelect->setEnabled(on);
}

void TFmCustomTreeReferenceForm::actSelectExecute() {
    actSelectUpdate();
    if (actSelect->isEnabled()) TFmCustomReferenceForm::actSelectExecute();
}

void TFmCustomTreeReferenceForm::actRefreshExecute() {
    TFmCustomReferenceForm::actRefreshExecute();
    // The tree is rebuilt from the freshly loaded dataset and sorted after that. The Select rule
    // comes last because the rebuild can change the current node.
    Tree->RefreshData();
    Tree->SortTree(0, Qt::AscendingOrder);
    actSelectUpdate();
}

int TFmCustomTreeReferenceForm::TreeCompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const {
    // A negative column means that no sort column is set, and the first one is used.
    const int c = column < 0 ? 0 : column;
    return QString::localeAwareCompare(Tree->CellText(a, c), Tree->CellText(b, c));
}

void TFmCustomTreeReferenceForm::actSelAllBranchExecute() {
    // The two branch commands differ only in the second argument: true marks the branch and false
    // clears it.
    Tree->BookmarkSelect(false, true);
    Tree->RepaintNodes();
}

void TFmCustomTreeReferenceForm::actDeselectAllBranchExecute() {
    Tree->BookmarkSelect(false, false);
    Tree->RepaintNodes();
}

void TFmCustomTreeReferenceForm::mnuTreePopupPopup(const QPoint& Pos) {
    // Over empty space there is no node, so the current one stays and the menu applies to it.
    if (QTreeWidgetItem* node = Tree->itemAt(Pos)) {
        Tree->setCurrentItem(node);
        node->setSelected(true);
        Tree->setFocus();
    }
}

TFmStdTreeReferenceForm::TFmStdTreeReferenceForm(QWidget* owner, int captionSize) : TFmCustomTreeReferenceForm(owner) {
    setObjectName(QStringLiteral("FmStdTreeReferenceForm"));
    cds->AddField(QStringLiteral("ID"), cds::ftLargeint);
    cds->AddField(QStringLiteral("PARENT_ID"), cds::ftLargeint);
    cds->AddField(QStringLiteral("CAPTION"), cds::ftString, captionSize)->SetDisplayLabel(QStringLiteral("Название"));
}

void TFmStdTreeReferenceForm::Init(bool MultiSelect, const QString& Params) {
    // The defaults must be in place before the tree's Init, which copies these three names into
    // the tree.
    defaultField(KeyField, *cds, "ID", "KeyField");
    defaultField(ResultField, *cds, "CAPTION", "ResultField");
    defaultField(ParentKeyField, *cds, "PARENT_ID", "ParentKeyField");
    TFmCustomTreeReferenceForm::Init(MultiSelect, Params);
}

void TFmStdTreeReferenceForm::RefreshQuery() {
    TFmCustomTreeReferenceForm::RefreshQuery();
    // Runs after each load and before the refresh builds the tree, so the tree already sees the
    // corrected parents.
    CorrectParentId();
}

// Turns records whose parent is absent into top-level ones. With records 1 (no parent), 2 (parent
// 1) and 3 (parent 9), text "1" ends in state 3 and "9" in state 2, so record 3 gets the root
// value as its parent and record 2 keeps its own.
void TFmStdTreeReferenceForm::CorrectParentId() {
    // per key text: 1 seen as a key, 2 named as a parent only (with the records naming it), 3 both
    struct TRecObj {
        QList<cds::TBookmark> Bookmarks;
        int State = 0;
    };
    QMap<QString, TRecObj> texts;
    cds::TField* id = cds->FieldByName(QStringLiteral("ID"));
    cds::TField* parent = cds->FieldByName(QStringLiteral("PARENT_ID"));
    cds->DisableControls();
    try {
        for (cds->First(); !cds->Eof(); cds->Next()) {
            TRecObj& key = texts[id->AsString()];
            if (key.State == 0)
                key.State = 1;
            else if (key.State == 2) {
                // The parent came after its children in the dataset; their records are in order
                // and need no change.
                key.State = 3;
                key.Bookmarks.clear();
            }
            // A null parent is filed under the empty text. Unless some key is empty too, those
            // records end in state 2 and are written with the root value like the others.
            TRecObj& ref = texts[parent->IsNull() ? QString() : parent->AsString()];
            if (ref.State == 1) {
                ref.State = 3;
                ref.Bookmarks.clear();
            } else if (ref.State == 0 || ref.State == 2) {
                ref.State = 2;
                ref.Bookmarks << cds->Bookmark();
            }
        }
        // Writing has to wait until the scan is over, because any later record could still turn
        // out to be the missing parent.
        for (const TRecObj& r : texts) {
            if (r.State != 2) continue;
            for (cds::TBookmark b : r.Bookmarks) {
                cds->GotoBookmark(b);
                cds->Edit();
                parent->SetValue(Tree->ValueRoot);
                cds->Post();
            }
        }
        // The position before the scan is not kept; the dataset is left on its first record.
        if (cds->Active()) cds->First();
    } catch (...) {
        cds->EnableControls();
        throw;
    }
    cds->EnableControls();
}

} // namespace worga

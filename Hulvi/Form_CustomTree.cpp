/*
 * Shows the dataset in a tree with optional field columns, marks, sorting and a text search. A
 * refresh runs the query, lets FOnAfterRunQuery work on the rows, rebuilds the nodes and then
 * sorts them, with progress shown in the bar and the status line. The tree calls back into this
 * class for cell texts and comparisons, and those read the fields that SetColumns collected in
 * FColumnFields. FColumnsSet says whether that list may be used, so it is cleared before the list
 * changes and set once the columns are complete. Marks and the current key travel through the
 * Hints of the bound controls.
 */
#include "Hulvi/Form_CustomTree.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/VirtualDBTree.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace hulvi {

namespace {
const QString kUnit = QStringLiteral("Form_CustomTree");
const QString kClass = QStringLiteral("TFormCustomTree");

// Runs f and passes its result through. RaiseMethod is called inside the catch block, while the
// original exception is still the current one, and gets the name of the method that failed.
template <class F> auto located(const char* method, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QString::fromLatin1(method)); }
}

// One set "[...]" at mask[i] (i on the "["); returns whether c is in it and moves i past the "]".
bool matchSet(const QString& mask, qsizetype& i, QChar c, bool& ok) {
    qsizetype j = i + 1;
    bool negate = false;
    // A "!" right after the bracket inverts the set: "[!0-9]" accepts a character that is not a
    // digit.
    if (j < mask.size() && mask.at(j) == u'!') {
        negate = true;
        ++j;
    }
    bool in = false;
    bool closed = false;
    for (; j < mask.size(); ++j) {
        const QChar m = mask.at(j);
        if (m == u']') {
            closed = true;
            break;
        }
        // For "[a-c]" the range is tested at "a" and j jumps to "c", so the loop goes on at the
        // "]". In "[a-]" the dash is followed by the closing bracket and counts as a plain
        // character.
        if (j + 2 < mask.size() && mask.at(j + 1) == u'-' && mask.at(j + 2) != u']') {
            if (c >= m && c <= mask.at(j + 2)) in = true;
            j += 2;
        } else if (c == m) {
            in = true;
        }
    }
    // Without a closing bracket ok is false and the returned value has no meaning; the caller then
    // treats the "[" as plain text.
    ok = closed;
    i = j;
    return in != negate;
}
} // namespace

// The mask has to cover the whole text: "b" does not match "abc", but "*b*" does. Case matters
// here, so a caller that wants to ignore it changes both strings first.
bool MatchesMask(const QString& text, const QString& mask) {
    // iterative matcher with one back-tracking point per "*"
    qsizetype t = 0, m = 0, starM = -1, starT = 0;
    while (t < text.size()) {
        if (m < mask.size()) {
            const QChar c = mask.at(m);
            if (c == u'*') {
                // The star first stands for no characters at all. Its place and the current text
                // position are kept, so that a later mismatch can let it take one character more.
                starM = m++;
                starT = t;
                continue;
            }
            if (c == u'?') {
                ++m;
                ++t;
                continue;
            }
            if (c == u'[') {
                // Works on a copy of m, so the mask position is unchanged if the set does not
                // accept the character.
                qsizetype i = m;
                bool ok = false;
                const bool hit = matchSet(mask, i, text.at(t), ok);
                if (ok && hit) {
                    m = i + 1;
                    ++t;
                    continue;
                }
                if (!ok && text.at(t) == c) { // an unclosed "[" is a plain character
                    ++m;
                    ++t;
                    continue;
                }
            } else if (c == text.at(t)) {
                ++m;
                ++t;
                continue;
            }
        }
        // Without an earlier star there is nothing to try again. With one, "aab" against "*ab"
        // first fails at the second "a"; the star then takes one character, matching resumes at
        // text position 1, and "ab" fits.
        if (starM < 0) return false;
        m = starM + 1;
        t = ++starT;
    }
    while (m < mask.size() && mask.at(m) == u'*') ++m;
    // The text is used up, so the mask must be too, apart from trailing stars. An empty mask
    // therefore matches only an empty text.
    return m == mask.size();
}

TFormCustomTree::TFormCustomTree(QWidget* owner) : TFormCustomReference(owner) {
    setObjectName(QStringLiteral("FormCustomTree"));
    setWindowTitle(QStringLiteral("FormCustomTree"));
    resize(581, 351);

    actTreeSelect = AddAction(QStringLiteral("actTreeSelect"), QStringLiteral("Выделить всю ветку"));
    actTreeUnselect = AddAction(QStringLiteral("actTreeUnselect"), QStringLiteral("Снять выделение со всей ветки"));
    actBkmNext = AddAction(QStringLiteral("actBkmNext"), QStringLiteral("actBkmNext"));
    actBkmNext->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
    actBkmNext->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    actBkmPrev = AddAction(QStringLiteral("actBkmPrev"), QStringLiteral("actBkmPrev"));
    actBkmPrev->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
    actBkmPrev->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    aSearch = AddAction(QStringLiteral("aSearch"), QStringLiteral("aSearch"));
    aSearch->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F7));
    aSearchUp = AddAction(QStringLiteral("aSearchUp"), QStringLiteral("Искать"));
    connect(actTreeSelect, &QAction::triggered, this, [this] { actTreeSelectUnselectExecute(true); });
    connect(actTreeUnselect, &QAction::triggered, this, [this] { actTreeSelectUnselectExecute(false); });
    connect(actBkmNext, &QAction::triggered, this, [this] { actBkmNextExecute(); });
    connect(actBkmPrev, &QAction::triggered, this, [this] { actBkmPrevExecute(); });
    connect(aSearch, &QAction::triggered, this, [this] { aSearchExecute(); });
    connect(aSearchUp, &QAction::triggered, this, [this] { aSearchUpExecute(); });

    tbActions->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tbActions->addSeparator();
    tbActions->addAction(actBkmNext);
    tbActions->addAction(actBkmPrev);
    tlbBkmNext = qobject_cast<QToolButton*>(tbActions->widgetForAction(actBkmNext));
    tlbBkmPrev = qobject_cast<QToolButton*>(tbActions->widgetForAction(actBkmPrev));
    if (tlbBkmNext) tlbBkmNext->setObjectName(QStringLiteral("tlbBkmNext"));
    if (tlbBkmPrev) tlbBkmPrev->setObjectName(QStringLiteral("tlbBkmPrev"));
    if (tlbRefresh) tlbRefresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    DBTree = new uikit::TVirtualDBTree(this);
    DBTree->setObjectName(QStringLiteral("DBTree"));
    DBTree->SetDataSet(cdsData);
    DBTree->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Two filters are needed because focus events reach the tree itself while context menu events
    // reach its viewport; eventFilter tells them apart.
    DBTree->installEventFilter(this);
    DBTree->viewport()->installEventFilter(this);
    DBTree->header()->setSectionsClickable(true);
    DBTree->OnGetText = [this](const QTreeWidgetItem* n, int c, QString& t) { DBTreeGetText(n, c, t); };
    DBTree->OnCompareNodes = [this](const QTreeWidgetItem* a, const QTreeWidgetItem* b, int c) {
        return DBTreeCompareNodes(a, b, c);
    };
    connect(DBTree->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // DBTreeHeaderClick passes failures on as exceptions, and these must not leave a slot and
        // run through Qt's signal code, so they are caught here.
        uikit::guarded([&] { DBTreeHeaderClick(column, QApplication::keyboardModifiers() & Qt::ShiftModifier); });
    });
    SetClientControl(DBTree);

    pnSearch = new QWidget(this);
    pnSearch->setObjectName(QStringLiteral("pnSearch"));
    pnSearch->setFixedHeight(35);
    auto* sl = new QHBoxLayout(pnSearch);
    sl->setContentsMargins(4, 4, 4, 4);
    pnSearchClose = new QPushButton(QStringLiteral("Закрыть"), pnSearch);
    pnSearchClose->setObjectName(QStringLiteral("pnSearchClose"));
    connect(pnSearchClose, &QPushButton::clicked, this, [this] {
        pnSearch->hide();
        updateSearchUp();
    });
    edSearchText = new QLineEdit(pnSearch);
    edSearchText->setObjectName(QStringLiteral("edSearchText"));
    connect(edSearchText, &QLineEdit::textChanged, this, [this] { updateSearchUp(); });
    cbSearchColumn = new QComboBox(pnSearch);
    cbSearchColumn->setObjectName(QStringLiteral("cbSearchColumn"));
    bbSearchUp = AddActionButton(pnSearch, QStringLiteral("bbSearchUp"), aSearchUp, 0);
    sl->addWidget(pnSearchClose);
    sl->addWidget(edSearchText, 1);
    sl->addWidget(cbSearchColumn);
    sl->addWidget(bbSearchUp);
    pnSearch->hide();
    Content()->addWidget(pnSearch);

    gProgress = new QProgressBar(this);
    gProgress->setObjectName(QStringLiteral("gProgress"));
    gProgress->setFixedHeight(18);
    gProgress->hide();
    Content()->addWidget(gProgress);

    mnuTreePopup = new QMenu(this);
    mnuTreePopup->setObjectName(QStringLiteral("mnuTreePopup"));
    // menu items that run the actions
    for (auto [action, name] : {std::pair{actTreeSelect, "miTreeSelect"}, std::pair{actTreeUnselect, "miUnselect"}}) {
        QAction* item = mnuTreePopup->addAction(action->text());
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, action, &QAction::trigger);
        // The menu items are separate actions, so their enabled state has to be copied whenever
        // the real action changes.
        connect(action, &QAction::changed, item, [item, source = action] { item->setEnabled(source->isEnabled()); });
    }

    // FormCreate
    DBTree->SetLevelExpandedNodes(3);
    // Load and mark operations of the tree report through this callback, which leads to the same
    // bar and status line as the window's own messages.
    DBTree->OnProgress = [this](const QString& text, int kind, int value) { DoTreeProgress(text, kind, value); };
    DoUpdateControls();
    FFirstShow = true;
    FShowRefresh = true;
    updateSearchUp();
}

TFormCustomTree::~TFormCustomTree() {
    // FormDestroy: columns go first, so no cell is drawn from a freed field
    FColumnsSet = false;
    FColumnFields.clear();
    // These callbacks capture this window, and the tree, a child object, is destroyed only after
    // the members they use. They are detached before ClearNodes, so clearing cannot call into
    // them.
    DBTree->OnGetText = nullptr;
    DBTree->OnCompareNodes = nullptr;
    DBTree->OnProgress = nullptr;
    DBTree->OnNodeIsChecked = nullptr;
    DBTree->OnNodeForRefreshData = nullptr;
    DBTree->OnPaintText = nullptr;
    DBTree->ClearNodes();
}

// Taken from the tree, not from cdsData, so that refresh, selection and columns follow whichever
// dataset the tree is attached to.
cds::TClientDataSet* TFormCustomTree::DoGetDataSet() { return DBTree->DataSet(); }

QString TFormCustomTree::BookmarkText() const {
    rtl::TStringList l;
    for (const QString& k : DBTree->Bookmark()) l.Add(k);
    return l.CommaText();
}

void TFormCustomTree::SetBookmarkText(const QString& keys) {
    rtl::TStringList l;
    l.SetCommaText(keys);
    DBTree->Bookmark().clear();
    for (int i = 0; i < l.Count(); ++i) DBTree->Bookmark() << l.Strings(i);
}

rtl::Variant TFormCustomTree::KeyValue() const { return DBTree->ValueID(); }

void TFormCustomTree::SetKeyValue(const rtl::Variant& key) { DBTree->SetValueID(key); }

void TFormCustomTree::DoEventNodeForChecked(QObject* sender, const QString& id, const QString& text2, bool& checked) {
    located("DoEventNodeForChecked", [&] {
        // Without a handler checked keeps the value it came in with.
        if (OnNodeIsChecked) OnNodeIsChecked(sender, id, text2, checked);
    });
}

void TFormCustomTree::DoUpdateControls() {
    located("DoUpdateControls", [&] {
        // children() lists direct children only, so a tree that sits inside another panel is not
        // connected by this loop.
        for (QObject* child : children())
            if (auto* tree = qobject_cast<uikit::TVirtualDBTree*>(child)) DoUpdateControlTree(tree);
    });
}

void TFormCustomTree::DoUpdateControlTree(uikit::TVirtualDBTree* tree) {
    // The tree is captured so that the handler receives the one that asked as its sender, even
    // with several trees in the window.
    tree->OnNodeIsChecked = [this, tree](const QString& id, const QString& text2, bool& checked) {
        DoEventNodeForChecked(tree, id, text2, checked);
    };
}

void TFormCustomTree::DoRefreshData() { DBTree->RefreshData(); }

void TFormCustomTree::FormShow() {
    // Kept in a local because the base FormShow below clears FFirstShow.
    const bool first = FFirstShow;
    // Repeated at each showing to connect trees that were added after the constructor ran.
    DoUpdateControls();
    // The marks are put in place before any loading, so both the full refresh and BookmarkRefresh
    // start from the keys of the edit.
    if (FEdit) SetBookmarkText(Hint(FEdit));
    TFormCustomReference::FormShow();
    if (EditResFieldName.isEmpty()) EditResFieldName = DBTree->FieldID;
    if (first) {
        actRefreshExecute();
    } else if (FShowRefresh) {
        zembo::BusyScope busy;
        try {
            DoProgress(QStringLiteral("Восстановление помеченных записей ..."));
            DBTree->BookmarkRefresh();
        } catch (...) {
            // Kind 3 hides the bar and clears the status text; it is needed on both exits, or the
            // message would remain after a failure.
            DoTreeProgress(QString(), 3, 0);
            throw;
        }
        DoTreeProgress(QString(), 3, 0);
    }
    FFirstShow = false;
    DBTree->setFocus();
    if (FSpeedButton) DBTree->SetValueID(rtl::Variant(Hint(FSpeedButton)));
}

// Uses the sorting chosen in the header only when more than one column was given; otherwise the
// tree is sorted upwards by its first column. After SetColumns and before a header click
// FSortColumn is -1, for which DBTreeCompareNodes calls all nodes equal.
void TFormCustomTree::SortTree() {
    if (FColumns.size() > 1)
        DBTree->SortTree(FSortColumn, FSortDirection);
    else
        DBTree->SortTree(0, Qt::AscendingOrder);
}

void TFormCustomTree::actRefreshExecute() {
    located("actRefreshExecute", [&] {
        // Painting is off while nodes are removed and rebuilt. finish turns it on again on both
        // exits, since otherwise the tree would stay frozen after an error.
        DBTree->setUpdatesEnabled(false);
        auto finish = [this] {
            DoTreeProgress(QString(), 3, 0);
            DBTree->setUpdatesEnabled(true);
            DBTree->viewport()->update();
        };
        try {
            DoUpdateControls();
            TFormCustomReference::actRefreshExecute();
            if (!SQLText.isEmpty()) {
                zembo::BusyScope busy;
                DoProgress(QStringLiteral("Обновление данных ..."));
                cds::TClientDataSet* ds = DoGetDataSet();
                ds->DisableControls();
                // The inner clean-up belongs to the dataset and runs before finish, so the
                // controls are connected again before painting resumes.
                auto done = [this, ds] {
                    ds->EnableControls();
                    SetSimpleText(QString());
                    DBTree->setFocus();
                };
                try {
                    qimlib::RunQuery(*ds, SQLText, SQLTextParams, true, true, nullptr, false);
                    // The hook runs between the query and the rebuilding of the nodes, so the tree
                    // is built from the rows as the hook leaves them.
                    if (FOnAfterRunQuery) FOnAfterRunQuery(this);
                    DoRefreshData();
                    DoProgress(QStringLiteral("Сортировка ..."));
                    // Sorting needs the new nodes and therefore comes after DoRefreshData.
                    SortTree();
                } catch (...) {
                    done();
                    throw;
                }
                done();
            }
        } catch (...) {
            finish();
            throw;
        }
        finish();
    });
}

void TFormCustomTree::actSelectExecute() {
    // The marks are written as they stand, including keys without a row in the dataset. With no
    // bound edit there is nowhere to report to, and the window just ends.
    if (QLineEdit* edit = FEdit)
        SetSelectionResult(edit, DBTree->Bookmark(), *DoGetDataSet(), DBTree->FieldID, EditResFieldName);
    TFormCustomReference::actSelectExecute();
}

void TFormCustomTree::FormClose() {
    TFormCustomReference::FormClose();
    const rtl::Variant key = DBTree->ValueID();
    // done() calls this for any result, so the current key is written back even when the window is
    // closed without selecting. A null key leaves the old Hint alone.
    if (FSpeedButton && !key.IsNull()) SetHint(FSpeedButton, rtl::VarToStr(key));
}

// The base pass is deliberately not called: it sets every listed action from the busy flag and
// would override the state that updateSearchUp gives aSearchUp. Stepping between marks also needs
// at least one mark.
void TFormCustomTree::appEventsMessage() {
    const bool idle = zembo::AppEnable;
    actClose->setEnabled(idle);
    actExecute->setEnabled(idle);
    actRefresh->setEnabled(idle);
    cds::TClientDataSet* ds = DoGetDataSet();
    actSelect->setEnabled(idle && ds && ds->Active() && ds->RecordCount() > 0);
    actBkmNext->setEnabled(idle && !DBTree->Bookmark().isEmpty());
    actBkmPrev->setEnabled(idle && !DBTree->Bookmark().isEmpty());
}

QString TFormCustomTree::GetColumns() const {
    if (FColumns.isEmpty()) return QString();
    // Every line ends with a line break, the last one included, so two columns A and B give "A",
    // break, "B", break. SetColumns trims the text and accepts this form again.
    return FColumns.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// Takes one column per line, either a field name alone or a field name, a "|" and a caption. The
// columns use fields of the dataset, so the fields must exist before this is called.
void TFormCustomTree::SetColumns(const QString& text) {
    located("SetColumns", [&] {
        // Cleared before anything else: if a cell is drawn or an error occurs during the change,
        // DBTreeGetText must not reach the old field list.
        FColumnsSet = false;
        FColumnFields.clear();
        FColumns.clear();
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            for (const QString& line : trimmed.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
                FColumns << line;
        // The search box lists the column captions, so it has to be filled again when the search
        // panel is next opened.
        FSearchColumnsFilled = false;
        DBTree->setSelectionBehavior(QAbstractItemView::SelectRows);
        QHeaderView* header = DBTree->header();
        // Without columns the tree falls back to one column under a hidden header. FColumnsSet
        // stays false, so the nodes show the tree's own text.
        if (trimmed.isEmpty()) {
            DBTree->setHeaderHidden(true);
            header->setSortIndicatorShown(false);
            DBTree->setColumnCount(1);
            DBTree->UpdateTexts();
            return;
        }
        cds::TClientDataSet* ds = DoGetDataSet();
        const int letter = std::max(1, header->fontMetrics().horizontalAdvance(QLatin1Char('I')));
        QStringList captions;
        std::vector<int> widths;
        for (const QString& raw : std::as_const(FColumns)) {
            const QString line = raw.trimmed();
            // A line like "NAME|Title" gives field NAME with caption Title; without a bar the
            // whole line serves as both.
            const qsizetype bar = line.indexOf(u'|');
            const QString name = bar >= 0 ? line.left(bar).trimmed() : line;
            const QString caption = bar >= 0 ? line.mid(bar + 1).trimmed() : line;
            cds::TField* f = ds ? ds->FindField(name) : nullptr;
            if (!f) continue; // a column of a field the dataset lacks is skipped
            FColumnFields.push_back(f);
            captions << caption;
            // The width is the field's display width times the width of one "I", held between 30
            // and 200. With a 4 pixel letter, 10 characters give 40, 3 give 30 instead of 12, and
            // 100 give 200 instead of 400.
            widths.push_back(std::max(std::min(f->DisplayWidth() * letter, 200), 30));
        }
        // At least one column remains even if none of the named fields was found.
        DBTree->setColumnCount(std::max<int>(1, int(captions.size())));
        DBTree->setHeaderLabels(captions);
        for (size_t i = 0; i < widths.size(); ++i) DBTree->setColumnWidth(int(i), widths[i]);
        // No column is sorted yet. The direction starts as descending because a header click flips
        // it first, so the first click sorts upwards.
        FSortColumn = -1;
        FSortDirection = Qt::DescendingOrder;
        DBTree->setHeaderHidden(false);
        header->setSortIndicatorShown(true);
        header->setSortIndicator(-1, Qt::DescendingOrder);
        header->setStretchLastSection(true);
        // Set only now that fields, captions and column count agree; the UpdateTexts call that
        // follows can then read the fields.
        FColumnsSet = true;
        DBTree->UpdateTexts();
        DBTree->viewport()->update();
    });
}

// Fills in the cell text from the node's record without moving the dataset's cursor. In every case
// that returns early the text is left as the tree passed it in.
void TFormCustomTree::DBTreeGetText(const QTreeWidgetItem* node, int column, QString& text) const {
    if (column == -1 || !FColumnsSet || column >= int(FColumnFields.size())) return;
    const qint64 rec = DBTree->NodeRecord(node);
    cds::TClientDataSet* ds = DBTree->DataSet();
    // The negative test has to come before the cast, because -1 as an unsigned number would be a
    // huge record number.
    if (rec < 0 || !ds || uint32_t(rec) >= ds->StoredRecordCount()) return;
    text = FColumnFields[size_t(column)]->AsStringOfRecord(uint32_t(rec));
}

// Compares by the field's type instead of by its text, so that 9 comes before 10, which a text
// comparison would turn round. Nodes are compared as text when no field belongs to the column or
// its type is not listed below.
int TFormCustomTree::DBTreeCompareNodes(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const {
    // No message pumping here: a sort must never see the tree or the dataset change under it.
    if (column < 0) return 0;
    if (!FColumnsSet || column >= int(FColumnFields.size()))
        return a->text(column).compare(b->text(column), Qt::CaseSensitive);
    cds::TField* f = FColumnFields[size_t(column)];
    cds::TClientDataSet* ds = DBTree->DataSet();
    // Gives -1 for a node without a stored record, so the value readers below have one case to
    // test.
    auto recOf = [&](const QTreeWidgetItem* n) -> qint64 {
        const qint64 r = DBTree->NodeRecord(n);
        return r >= 0 && ds && uint32_t(r) < ds->StoredRecordCount() ? r : -1;
    };
    const qint64 ra = recOf(a), rb = recOf(b);
    // Compares instead of subtracting, as a difference of large integers could overflow and one
    // like 0.4 would be cut to 0, which means equal.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    auto num = [&](qint64 r) -> rtl::Variant { return r >= 0 ? f->ValueOfRecord(uint32_t(r)) : rtl::Variant(); };
    switch (f->DataType()) {
    case cds::ftInteger:
    case cds::ftWord:
    case cds::ftLargeint: {
        auto v = [&](qint64 r) -> qint64 {
            const rtl::Variant x = num(r);
            // A null or missing value counts as 0 and so sorts between the negative and the
            // positive numbers.
            return x.IsNull() || x.IsEmpty() ? 0 : x.ToInt64();
        };
        return cmp(v(ra), v(rb));
    }
    case cds::ftFloat:
    case cds::ftCurrency:
    case cds::ftBCD: {
        auto v = [&](qint64 r) -> double {
            const rtl::Variant x = num(r);
            return x.IsNull() || x.IsEmpty() ? 0.0 : x.ToDouble();
        };
        return cmp(v(ra), v(rb));
    }
    case cds::ftDate:
    case cds::ftTime:
    case cds::ftDateTime: {
        // Read once per comparison, so that two nodes without a record get the same moment and
        // compare as equal.
        const double now = rtl::Now();
        auto v = [&](qint64 r) -> double {
            const rtl::Variant x = num(r);
            // A node without a record sorts as the present moment, while a record with an empty
            // date counts as 0.0 and comes before any later date.
            return r < 0 ? now : (x.IsNull() || x.IsEmpty() ? 0.0 : x.ToDouble());
        };
        return cmp(v(ra), v(rb));
    }
    default:
        return a->text(column).compare(b->text(column), Qt::CaseSensitive);
    }
}

void TFormCustomTree::DBTreeHeaderClick(int column, bool shift) {
    located("DBTreeHeaderClick442", [&] {
        // A click with Shift fits the column width to its contents and leaves the sorting as it
        // is.
        if (shift) {
            DoAutoResizeColumn(column);
            return;
        }
        FSortColumn = column;
        // The direction flips on every click, also when the click goes to a different column than
        // the one before.
        FSortDirection = FSortDirection == Qt::DescendingOrder ? Qt::AscendingOrder : Qt::DescendingOrder;
        DBTree->header()->setSortIndicator(FSortColumn, FSortDirection);
        DBTree->SortTree(FSortColumn, FSortDirection);
    });
}

void TFormCustomTree::DoAutoResizeColumn(int column) {
    located("DoAutoResizeColumn", [&] {
        const QFontMetrics fm(DBTree->font());
        int widest = 0;
        for (QTreeWidgetItem* node : DBTree->AllNodes())
            widest = std::max(widest, fm.horizontalAdvance(node->text(column)));
        // Adds 20 pixels to the widest text for the space around it; with no nodes the column
        // shrinks to just those 20.
        DBTree->setColumnWidth(column, widest + 20);
        DBTree->viewport()->update();
    });
}

// Kind 1 shows the bar with value as its maximum, 2 moves it to value, and 3 hides it and clears
// the status text. Any other kind changes the text alone. The repaint calls draw at once, because
// a running load does not return to the event loop.
void TFormCustomTree::DoTreeProgress(const QString& text, int kind, int value) {
    switch (kind) {
    case 1:
        gProgress->setVisible(true);
        gProgress->setRange(0, std::max(0, value));
        gProgress->setValue(0);
        break;
    case 2:
        gProgress->setValue(value);
        break;
    case 3:
        gProgress->setVisible(false);
        SetSimpleText(QString());
        gProgress->repaint();
        stBar->repaint();
        // Leaves before the text handling below, so a text passed along with kind 3 is not shown.
        return;
    default:
        break;
    }
    const QString t = text.trimmed();
    // A blank text keeps the current message, so steps that only move the bar do not erase it.
    if (!t.isEmpty()) {
        stBar->setVisible(true);
        SetSimpleText(QStringLiteral("  ") + t);
    }
    if (gProgress->isVisible()) gProgress->repaint();
    stBar->repaint();
}

void TFormCustomTree::ShowMessage(const QString& text) {
    uikit::dialogs().messageBox(this, QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok,
                                QMessageBox::Ok);
}

void TFormCustomTree::actTreeSelectUnselectExecute(bool select) {
    // The busy state lasts for the whole operation, which may cover many nodes, and ends on both
    // exits as the scope is left.
    zembo::BusyScope busy;
    auto finish = [this] {
        DoTreeProgress(QString(), 3, 0);
        DBTree->viewport()->update();
    };
    try {
        DoProgress(select ? QStringLiteral("Выделение всей ветки ...")
                          : QStringLiteral("Снятие выделения со всей ветки ..."));
        DBTree->BookmarkSelect(false, select);
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// Moves to the next marked record in the given direction, 1 or -1, following the row order of the
// dataset and not the order of the nodes. At the end it does not wrap round but shows a message.
void TFormCustomTree::BookmarkStep(int direction) {
    QString found;
    {
        zembo::BusyScope busy;
        cds::TClientDataSet* ds = DoGetDataSet();
        cds::TField* key = ds && ds->Active() ? ds->FindField(DBTree->FieldID) : nullptr;
        // Without an open dataset, a key field or rows there is nothing to step through, and the
        // method ends without a message.
        if (!key || ds->IsEmpty()) return;
        // The dataset's own row is just the fallback; if the tree has a current key, the search
        // starts from the row of that key.
        int row = ds->Row();
        const rtl::Variant current = DBTree->ValueID();
        if (!current.IsNull()) {
            const QString k = rtl::VarToStr(current);
            for (int r = 0; r < ds->RecordCount(); ++r)
                if (key->AsStringOfRecord(ds->RecordOfRow(r)) == k) {
                    row = r;
                    break;
                }
        }
        // Copied to a set, because every row passed below is looked up in it and a list would be
        // scanned each time.
        const QSet<QString> marked(DBTree->Bookmark().cbegin(), DBTree->Bookmark().cend());
        // Starts one row beyond the current one, so the current mark is not found again. With rows
        // 2 and 5 marked and row 2 current, direction 1 passes 3 and 4 and stops at 5.
        for (int r = row + direction; r >= 0 && r < ds->RecordCount(); r += direction) {
            const QString k = key->AsStringOfRecord(ds->RecordOfRow(r));
            if (marked.contains(k)) {
                found = k;
                // Rows count from 0 and record numbers from 1.
                ds->SetRecNo(r + 1);
                break;
            }
        }
    }
    // Placed after the inner block so that the busy state has ended before the message box opens
    // and waits for the user.
    if (found.isNull()) {
        ShowMessage(QStringLiteral("Последняя метка"));
        return;
    }
    DBTree->SetValueID(rtl::Variant(found));
}

void TFormCustomTree::updateSearchUp() {
    // isVisibleTo asks whether the panel itself is hidden. isVisible would be false for as long as
    // the window is not shown, as it is when the constructor calls this.
    aSearchUp->setEnabled(pnSearch->isVisibleTo(this) && !edSearchText->text().trimmed().isEmpty());
}

void TFormCustomTree::aSearchExecute() {
    located("aSearchExecute", [&] {
        if (pnSearch->isVisibleTo(this)) return;
        const bool columns = !DBTree->isHeaderHidden();
        cbSearchColumn->setVisible(columns);
        // The list is filled once per set of columns, so the user's choice of column survives
        // closing and reopening the panel. It starts on the sorted column if there is one, else on
        // the first.
        if (columns && !FSearchColumnsFilled) {
            cbSearchColumn->clear();
            for (int c = 0; c < DBTree->columnCount(); ++c) cbSearchColumn->addItem(DBTree->headerItem()->text(c));
            cbSearchColumn->setCurrentIndex(FSortColumn >= 0 && FSortColumn < cbSearchColumn->count() ? FSortColumn
                                                                                                      : 0);
            FSearchColumnsFilled = true;
        }
        pnSearch->show();
        // Focus moves from the tree to the text box. When it comes back to the tree, eventFilter
        // closes the panel again.
        edSearchText->setFocus();
        updateSearchUp();
    });
}

void TFormCustomTree::aSearchUpExecute() {
    located("aSearchUpExecute", [&] {
        // Pattern and node text are both changed to upper case, which makes the search ignore
        // case. The mask must fit the whole cell, so finding a part of a text needs stars around
        // it.
        const QString pattern = edSearchText->text().toUpper();
        // With no column list on show the search uses the first column; the maximum covers a list
        // without a current entry.
        const int column = cbSearchColumn->isVisibleTo(this) ? std::max(0, cbSearchColumn->currentIndex()) : 0;
        const QList<QTreeWidgetItem*> nodes = DBTree->AllNodes(); // pre-order
        const qsizetype n = nodes.size();
        if (n == 0) {
            ShowMessage(QStringLiteral("Текст не найден"));
            return;
        }
        QTreeWidgetItem* focused = DBTree->currentItem();
        qsizetype start = 0, stop = n; // the walk covers [start, stop) cyclically
        if (focused) {
            const qsizetype at = nodes.indexOf(focused);
            // after the focused node's own subtree
            qsizetype after = at + 1;
            // In pre-order a node's descendants follow it directly, so the first node without the
            // focused one among its parents ends the subtree.
            while (after < n) {
                bool inside = false;
                for (QTreeWidgetItem* up = nodes[after]->parent(); up; up = up->parent())
                    if (up == focused) {
                        inside = true;
                        break;
                    }
                if (!inside) break;
                ++after;
            }
            start = after % n;
            // With six nodes and focus on node 1, whose children are 2 and 3, start is 4 and stop
            // is (1 - 4 + 6) % 6 = 3, so nodes 4, 5 and 0 are tested. The focused node and its
            // subtree are left out.
            stop = (at - start + n) % n; // steps until the walk is back at the focused node
            if (start == at) stop = 0;   // the focused subtree is the whole tree
        }
        for (qsizetype step = 0; step < stop; ++step) {
            QTreeWidgetItem* node = nodes[(start + step) % n];
            if (MatchesMask(node->text(column).toUpper(), pattern)) {
                DBTree->clearSelection();
                // A match may lie in a collapsed branch, so all its parents are opened before the
                // tree scrolls to it.
                for (QTreeWidgetItem* up = node->parent(); up; up = up->parent()) up->setExpanded(true);
                DBTree->setCurrentItem(node);
                node->setSelected(true);
                DBTree->scrollToItem(node);
                return;
            }
        }
        ShowMessage(QStringLiteral("Текст не найден"));
    });
}

bool TFormCustomTree::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DBTree && event->type() == QEvent::FocusIn) {
        pnSearch->hide(); // entering the tree closes the search panel
        updateSearchUp();
    } else if (watched == DBTree->viewport() && event->type() == QEvent::ContextMenu) {
        {
            auto* e = static_cast<QContextMenuEvent*>(event);
            // The node under the mouse becomes current before the menu opens. A click on empty
            // space keeps the current node and still shows the menu.
            if (QTreeWidgetItem* node = DBTree->itemAt(e->pos())) {
                DBTree->setCurrentItem(node);
                node->setSelected(true);
                DBTree->setFocus();
            }
            mnuTreePopup->popup(e->globalPos());
            // The event counts as handled, so the viewport does not process it again. The focus
            // case above falls through instead, as the tree still needs that event.
            return true;
        }
    }
    return TFormCustomReference::eventFilter(watched, event);
}

} // namespace hulvi

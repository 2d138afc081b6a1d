/*
 * Shows a client dataset as a grid with banded titles, row marks, frozen columns, footers and a
 * saved layout. The column list owns the columns; TGridModel keeps raw pointers to the visible
 * ones, so LayoutChanged must follow a change to the list before the view is used again. Dataset
 * signals lead to a new layout, a row repaint or syncFromDataSet, while a move in the view sets
 * the dataset's record number; syncing_ stops these two from answering each other. laying_ tells
 * widths set by code from those the user drags. Marks are kept by key value, so they follow their
 * rows through sorting.
 */
#include "uikit/DBGridEh.h"

#include "cds/ClientDataSet.h"
#include "cds/DataSetModel.h"
#include "registry/Registry.h"
#include "rtl/SysUtils.h"
#include "rtl/DateUtils.h"
#include "rtl/PartDeleted.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace uikit {

// ---------------------------------------------------------------- columns

// what holds the column (a script) forgets it with its title and footer
TColumnEh::~TColumnEh() {
    // The parts are still alive in the destructor's body, so their addresses are valid while the
    // holders are told.
    rtl::PartDeleted(&Title);
    rtl::PartDeleted(&Footer);
    rtl::PartDeleted(this);
}

// Looked up by name on each call and not cached, so a column outlives a dataset that is closed,
// reopened or exchanged. Callers must expect nullptr: no grid, no open dataset, or no field of
// that name.
cds::TField* TColumnEh::Field() const {
    if (!grid_ || !grid_->DataSet() || !grid_->DataSet()->Active()) return nullptr;
    return grid_->DataSet()->FindField(FieldName);
}

// Each column has its own allocation, so the returned reference and the model's pointers stay good
// while the vector grows. The new column appears in the view after the next LayoutChanged.
TColumnEh& TDBGridColumnsEh::Add() {
    items_.push_back(std::make_unique<TColumnEh>());
    items_.back()->grid_ = grid_;
    return *items_.back();
}

TColumnEh* TDBGridColumnsEh::FindByField(const QString& fieldName) const {
    for (const auto& c : items_)
        if (c->FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return c.get();
    return nullptr;
}

int TDBGridColumnsEh::IndexOf(const TColumnEh* column) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == column) return int(i);
    return -1;
}

// 'to' is the index the column has afterwards: moving 0 to 2 in [A, B, C, D] first leaves [B, C,
// D], then gives [B, C, A, D]. Indexes out of range are ignored. The view keeps the old order
// until LayoutChanged.
void TDBGridColumnsEh::Move(int from, int to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    auto column = std::move(items_[size_t(from)]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(column));
}

// The model still points at the deleted columns after this, so LayoutChanged has to run before the
// view paints or is asked for data.
void TDBGridColumnsEh::Clear() { items_.clear(); }

// The field must exist in the dataset, since its label is read straight away. The layout is left
// alone, so that several columns can be added before one LayoutChanged.
TColumnEh& TDBGridColumnsEh::AddField(const cds::TClientDataSet& data, const QString& fieldName,
                                      TFooterValueType footer, int width, bool visible) {
    TColumnEh& c = Add();
    c.FieldName = fieldName;
    c.Title.Caption = data.FieldByName(fieldName)->DisplayLabel();
    c.Footer.ValueType = footer;
    c.Width = width;
    c.Visible = visible;
    return c;
}

// Starts from nothing: widths, sort markers and footers set on the old columns are lost. A missing
// or closed dataset leaves the grid without columns.
void TDBGridColumnsEh::RebuildColumns() {
    items_.clear();
    cds::TClientDataSet* ds = grid_->DataSet();
    if (ds && ds->Active())
        for (int i = 0; i < ds->FieldCount(); ++i) {
            cds::TField* f = ds->Fields()[i];
            if (!f->Visible()) continue;
            TColumnEh& c = Add();
            c.FieldName = f->FieldName();
            c.Title.Caption = f->DisplayLabel();
        }
    // Needed even when no column was made, because it makes the model let go of the deleted ones.
    grid_->LayoutChanged();
}

void TDBGridColumnsEh::RestoreDefaults() {
    for (auto& c : items_) {
        // A negative width tells LayoutChanged to measure the column. The order of the columns and
        // their sort markers stay as they are.
        c->Width = -1;
        c->Visible = true;
        if (cds::TField* f = c->Field()) c->Title.Caption = f->DisplayLabel();
    }
    grid_->LayoutChanged();
}

// ---------------------------------------------------------------- model

// Column 0 holds the mark check box; columns 1.. are the visible grid columns.
class TGridModel : public QAbstractTableModel {
public:
    explicit TGridModel(TDBGridEh* grid) : QAbstractTableModel(grid), grid_(grid) {}

    // Takes the visible columns in list order. Hidden ones get no section at all, so a section
    // number and an index into the column list differ as soon as a column is hidden.
    void reset() {
        beginResetModel();
        cols_.clear();
        for (int i = 0; i < grid_->columns_.Count(); ++i)
            if (grid_->columns_.Items(i).Visible) cols_.push_back(&grid_->columns_.Items(i));
        endResetModel();
    }
    // Section 1 is cols_[0]. The mark column and sections past the end give nullptr, which callers
    // use to tell them from real columns.
    TColumnEh* column(int section) const {
        return section >= 1 && section <= int(cols_.size()) ? cols_[size_t(section - 1)] : nullptr;
    }
    int sectionOf(const TColumnEh* c) const {
        for (size_t i = 0; i < cols_.size(); ++i)
            if (cols_[i] == c) return int(i) + 1;
        return -1;
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        cds::TClientDataSet* ds = grid_->DataSet();
        return parent.isValid() || !ds || !ds->Active() ? 0 : ds->RecordCount();
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(cols_.size()) + 1;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return QVariant();
        // Answered before the mark column is split off, so that its cells can be coloured as well.
        // The handler gets an empty field name for mark and picture cells.
        if (role == Qt::BackgroundRole) {
            if (!grid_->OnGetCellBackground) return QVariant();
            const TColumnEh* bc = column(index.column());
            const QColor color = grid_->OnGetCellBackground(grid_->DataSet()->RecordOfRow(index.row()),
                                                            bc && !bc->ImageColumn ? bc->FieldName : QString());
            return color.isValid() ? QVariant(color) : QVariant();
        }
        if (index.column() == 0) {
            // Without a key field rows cannot be told apart, so no check box is offered.
            if (role == Qt::CheckStateRole && !grid_->FieldKey.isEmpty())
                return grid_->IsRowMarked(index.row()) ? Qt::Checked : Qt::Unchecked;
            return QVariant();
        }
        TColumnEh* c = column(index.column());
        if (c && c->ImageColumn) {
            if (role != Qt::DecorationRole) return QVariant();
            // CellImage counts hidden columns too, so the section is translated: with the first
            // column hidden, section 1 is column 1 of the list and not 0.
            const int image = grid_->CellImage(index.row(), grid_->columns_.IndexOf(c));
            return image >= 0 ? QVariant(grid_->Images.at(image)) : QVariant();
        }
        cds::TField* f = c ? c->Field() : nullptr;
        if (!f) return QVariant();
        // Values are read by record number, which leaves the dataset's current record where it is
        // while the view paints other rows.
        const uint32_t rec = grid_->DataSet()->RecordOfRow(index.row());
        switch (role) {
        case Qt::DisplayRole:
            // The column's format comes before the field's own. Nulls, and fields that are neither
            // dates nor numbers, fall through to the field's display text.
            if (!c->DisplayFormat.isEmpty() && !f->IsNullOfRecord(rec)) {
                if (f->IsDate()) return rtl::FormatDateTime(c->DisplayFormat, f->ValueOfRecord(rec).ToDate());
                if (f->IsNumeric()) return rtl::FormatFloat(c->DisplayFormat, f->ValueOfRecord(rec).ToDouble());
            }
            return f->DisplayTextOfRecord(rec);
        case Qt::EditRole:
            return cds::FieldQtValue(f, rec);
        case Qt::ForegroundRole:
            if (grid_->OnGetCellColor) {
                const QColor color = grid_->OnGetCellColor(rec, c->FieldName);
                if (color.isValid()) return color;
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            return int((f->Alignment() == cds::taRightJustify ? Qt::AlignRight
                        : f->Alignment() == cds::taCenter     ? Qt::AlignHCenter
                                                              : Qt::AlignLeft) |
                       Qt::AlignVCenter);
        default:
            return QVariant();
        }
    }
    // The new value is ignored and the mark is flipped. True means that the click was dealt with;
    // OnBookmarkCheckEvents may still have refused the mark. The repaint comes from BookmarkCheck
    // or BookmarkUnCheck.
    bool setData(const QModelIndex& index, const QVariant&, int role) override {
        if (index.column() == 0 && role == Qt::CheckStateRole && !grid_->FieldKey.isEmpty()) {
            grid_->toggleRow(index.row());
            return true;
        }
        return false;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == 0 && !grid_->FieldKey.isEmpty()) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    // The caption is passed on whole, with its '|' separators; TBandHeader splits it into levels.
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
        if (section == 0) return QString();
        TColumnEh* c = column(section);
        return c ? c->Title.Caption : QVariant();
    }
    // A row outside the dataset, such as -1 for no current row, is skipped: it would make an
    // invalid index.
    void rowsChanged(int row) {
        if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void allChanged() {
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

private:
    TDBGridEh* grid_;
    // Not owned. Valid from one reset to the next change of the column list.
    std::vector<TColumnEh*> cols_;
};

// ---------------------------------------------------------------- header with bands

class TBandHeader : public QHeaderView {
public:
    explicit TBandHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        // A header made by hand is not clickable by default, and sectionClicked would not come.
        setSectionsClickable(true);
        setHighlightSections(false);
    }
    // 'Address|City' gives two parts. An empty caption still gives one empty part, so with a model
    // set there is a last part to paint.
    QStringList partsOf(int logical) const {
        return model() ? model()->headerData(logical, Qt::Horizontal).toString().split(u'|') : QStringList();
    }
    // The deepest visible title decides: with 'Name' and 'Address|City' the answer is 2. Hidden
    // sections do not count, so hiding a deep title can make the header lower.
    int levels() const {
        if (levelsFrom) return levelsFrom->levels();
        qsizetype n = 1;
        for (int i = 0; i < count(); ++i)
            if (!isSectionHidden(i)) n = std::max(n, partsOf(i).size());
        return int(n);
    }
    QSize sizeHint() const override {
        QSize s = QHeaderView::sizeHint();
        s.setHeight(s.height() * levels());
        return s;
    }
    // Asked at each paint, so a changed marker needs a repaint of the header and nothing more.
    std::function<TSortMarkerEh(int)> markerOf;
    // The frozen part's header draws as many title levels as the main one.
    const TBandHeader* levelsFrom = nullptr;

protected:
    // Each level but a title's last is a band over the neighbours whose
    // titles begin with the same levels; the last part fills the rest of the
    // height. Each section paints its share of the bands above it.
    void paintSection(QPainter* p, const QRect& rect, int logical) const override {
        const QStringList parts = partsOf(logical);
        const int levelCount = levels();
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.section = logical;
        opt.textAlignment = Qt::AlignCenter;
        const TSortMarkerEh m = markerOf ? markerOf(logical) : smNoneEh;
        opt.sortIndicator = m == smDownEh ? QStyleOptionHeader::SortDown
                            : m == smUpEh ? QStyleOptionHeader::SortUp
                                          : QStyleOptionHeader::None;
        // All sections use the same row height, otherwise the bands of neighbours would not meet.
        const int rowHeight = rect.height() / levelCount;
        // A part is a band for a title only when another part follows it. Next to 'A|x' and 'A|y',
        // a plain 'A' does not join their band, because there 'A' is the last part. The levels
        // above must agree too, so equal names under different parents stay apart.
        const auto sharesBand = [&](int visual, int level) {
            if (isSectionHidden(logicalIndex(visual))) return false;
            const QStringList other = partsOf(logicalIndex(visual));
            if (other.size() <= level + 1) return false;
            for (int k = 0; k <= level; ++k)
                if (other[k] != parts[k]) return false;
            return true;
        };
        for (int level = 0; level + 1 < parts.size(); ++level) {
            // Neighbours are sought in visual order, which is what the user sees; the positions
            // are turned back into logical ones for sizes and titles.
            int first = visualIndex(logical), last = first;
            while (first > 0 && sharesBand(first - 1, level)) --first;
            while (last + 1 < count() && sharesBand(last + 1, level)) ++last;
            const int x0 = sectionViewportPosition(logicalIndex(first));
            const int x1 = sectionViewportPosition(logicalIndex(last)) + sectionSize(logicalIndex(last));
            const QRect band(x0, rect.y() + level * rowHeight, x1 - x0, rowHeight);
            p->save();
            // The whole band is drawn each time but clipped to this section. With sections of 60
            // and 40 pixels the text is centred at 50 of 100, and each section paints its own
            // piece of it.
            p->setClipRect(QRect(rect.x(), band.y(), rect.width(), rowHeight));
            QStyleOptionHeader bandOpt;
            initStyleOption(&bandOpt);
            bandOpt.rect = band;
            bandOpt.text = elided(parts[level], bandOpt);
            bandOpt.textAlignment = Qt::AlignCenter;
            style()->drawControl(QStyle::CE_Header, &bandOpt, p, this);
            p->restore();
        }
        // With three levels in 60 pixels a title of two parts has its last part start at 20 and
        // take the remaining 40. Measuring from rect.bottom() + 1 also takes in the pixels lost
        // when the height was divided.
        const int top = rect.y() + int(parts.size() - 1) * rowHeight;
        opt.rect = QRect(rect.x(), top, rect.width(), rect.bottom() + 1 - top);
        opt.text = elided(parts.last(), opt);
        style()->drawControl(QStyle::CE_Header, &opt, p, this);
    }

    // A title wider than its section ends in an ellipsis (the style would cut it).
    QString elided(const QString& text, const QStyleOptionHeader& opt) const {
        // The style puts a margin on either side of the text, and the sort arrow takes its room
        // from the same width.
        int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, this);
        if (opt.sortIndicator != QStyleOptionHeader::None)
            margin += style()->pixelMetric(QStyle::PM_HeaderMarkSize, &opt, this);
        return fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, opt.rect.width() - margin));
    }

    void initStyleOption(QStyleOptionHeader* opt) const override { QHeaderView::initStyleOption(opt); }
};

// Pictures centred in their cells (the cell's background and selection as usual).
class TImageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant image = index.data(Qt::DecorationRole);
        // Cells without a picture, ordinary text among them, are painted in the usual way, so one
        // delegate serves the whole view.
        if (image.typeId() != QMetaType::QPixmap) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The style would draw the picture at the side of the cell. It gets the option without
        // picture and text, paints background and selection, and the picture is drawn over that.
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        opt.icon = QIcon();
        opt.text.clear();
        const QWidget* w = opt.widget;
        (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
        const QPixmap pm = image.value<QPixmap>();
        // Measured in logical pixels: a 32 pixel picture with a device ratio of 2 takes 16, and in
        // a cell 40 wide it starts 12 from the left edge.
        const QSize size = pm.deviceIndependentSize().toSize();
        p->drawPixmap(QRect(QPoint(opt.rect.x() + (opt.rect.width() - size.width()) / 2,
                                   opt.rect.y() + (opt.rect.height() - size.height()) / 2),
                            size),
                      pm);
    }
};

// For 'A|B' level 0 is 'A' and level 1 is 'B'; levels past the end are empty. A caption without
// bands has an empty level 0 and gives itself for other levels.
QString TDBGridEh::TitleLevel(const QString& caption, int level) {
    if (!caption.contains(u'|')) return level == 0 ? QString() : caption;
    return caption.split(u'|').value(level);
}

// The cast relies on the constructor having installed a TBandHeader.
int TDBGridEh::TitleLevels() const { return static_cast<const TBandHeader*>(view_->horizontalHeader())->levels(); }

TColumnEh* TDBGridEh::ColumnOfSection(int section) const { return model_->column(section); }

// 'column' is an index into the full column list. The handler's answer is checked against Images,
// so a caller may use any result from 0 up as an index; -1 means no picture.
int TDBGridEh::CellImage(int row, int column) const {
    if (!OnGetCellImage || !dataSet_ || !dataSet_->Active() || row < 0 || row >= dataSet_->RecordCount() ||
        column < 0 || column >= columns_.Count())
        return -1;
    const int image = OnGetCellImage(dataSet_->RecordOfRow(row), const_cast<TDBGridColumnsEh&>(columns_).Items(column));
    return image >= 0 && image < Images.size() ? image : -1;
}

// ---------------------------------------------------------------- footer

constexpr int kFooterPadding = 3; // on either side of a footer text

// Painted from the main header's positions, so each footer cell stands under its column. It does
// not notice header changes itself: the grid connects resizing and horizontal scrolling to its
// update.
class TFooterBar : public QWidget {
public:
    explicit TFooterBar(TDBGridEh* grid) : QWidget(grid), grid_(grid) {}
    QSize sizeHint() const override { return QSize(100, grid_->footerRows_ * (fontMetrics().height() + 6)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        QHeaderView* h = grid_->view_->horizontalHeader();
        // Section positions count from the view's viewport, while this bar lies in the grid's
        // coordinates; the offset joins the two.
        const int offset = grid_->view_->viewport()->x() + grid_->view_->x();
        for (int s = 0; s < h->count(); ++s) {
            if (h->isSectionHidden(s)) continue;
            const QRect cell(offset + h->sectionViewportPosition(s), 0, h->sectionSize(s), height());
            p.setPen(palette().mid().color());
            p.drawRect(cell.adjusted(0, 0, -1, -1));
            // Footer texts are numbered from the first real column. Section 0 asks for -1 and gets
            // an empty text.
            const QString text = grid_->FooterText(s - 1);
            if (text.isEmpty()) continue;
            TColumnEh* c = grid_->model_->column(s);
            cds::TField* f = c ? c->Field() : nullptr;
            const Qt::Alignment a =
                (c && c->Footer.ValueType != fvtStaticText && f && f->IsNumeric()) ? Qt::AlignRight : Qt::AlignLeft;
            p.setPen(palette().windowText().color());
            // a text wider than its cell shows an ellipsis, never a cut-off
            // part of a number
            const QRect area = cell.adjusted(kFooterPadding, 0, -kFooterPadding, 0);
            p.drawText(area, int(a | Qt::AlignVCenter), fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
        }
    }

private:
    TDBGridEh* grid_;
};

// ---------------------------------------------------------------- grid

TDBGridEh::TDBGridEh(QWidget* parent) : QWidget(parent), columns_(this), sumList_(this) {
    // Menus, footer and view all have the grid as parent. The order below matters: the model must
    // be set before the selection model is used, and the mark actions must exist before
    // SetPopupMenu.
    model_ = new TGridModel(this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("view"));
    auto* header = new TBandHeader(view_);
    header->markerOf = [this](int section) {
        TColumnEh* c = model_->column(section);
        return c ? c->Title.SortMarker : smNoneEh;
    };
    connect(view_, &QAbstractItemView::clicked, this, &TDBGridEh::cellClicked);
    view_->setHorizontalHeader(header);
    view_->setModel(model_);
    view_->setItemDelegate(new TImageDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->verticalHeader()->hide();
    // Hidden until LayoutChanged finds a FieldKey.
    view_->setColumnHidden(0, true);
    footer_ = new TFooterBar(this);
    footer_->hide();
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(view_);
    lay->addWidget(footer_);
    connect(header, &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
    connect(header, &QHeaderView::sectionResized, footer_, qOverload<>(&QWidget::update));
    // a column the user sized keeps its width over later reloads
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Widths set by LayoutChanged and fitFooterColumns arrive here too; taken for the user's,
        // they would fix the column and end its automatic sizing.
        if (laying_) return;
        if (TColumnEh* c = model_->column(section)) {
            c->Width = size;
            c->userSized_ = true;
        }
    });
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, footer_, qOverload<>(&QWidget::update));
    view_->setTextElideMode(Qt::ElideRight);

    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu"));
    marksMenu_ = new QMenu(QStringLiteral("Отметки"), this);
    marksItem_ = marksMenu_->menuAction();
    marksItem_->setObjectName(QStringLiteral("miMarks"));
    markAll_ = marksMenu_->addAction(QStringLiteral("Отметить все"));
    markAll_->setObjectName(QStringLiteral("aMarkAll"));
    markAll_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    // Limited to the grid and its children, so that two grids in one window do not compete for the
    // same key.
    markAll_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(markAll_); // Ctrl+A while the focus is in the grid
    unmarkAll_ = marksMenu_->addAction(QStringLiteral("Снять все отметки"));
    unmarkAll_->setObjectName(QStringLiteral("aUnmarkAll"));
    connect(markAll_, &QAction::triggered, this, [this] { BookmarkCheckAll(); });
    connect(unmarkAll_, &QAction::triggered, this, [this] { BookmarkUnCheckAll(); });
    SetPopupMenu(popup_);

    // setModel makes a new selection model, so this connection has to come after it.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
        if (syncing_ || !dataSet_ || !cur.isValid()) return;
        syncing_ = true;
        try {
            // Record numbers start at 1: view row 0 is record 1. The scrolled signal this may
            // cause finds syncing_ up and is ignored.
            dataSet_->SetRecNo(cur.row() + 1);
        } catch (...) {}
        syncing_ = false;
    });
}

TDBGridEh::~TDBGridEh() {
    // The views, their headers and the footer read titles and values through
    // the columns, which are members and die before QWidget's destructor
    // deletes the children; a view being closed still asks its header for a
    // size. So the children go first, while the columns exist.
    if (dataSet_) disconnect(dataSet_, nullptr, this, nullptr);
    // With no dataset the model reports no rows, so a view that asks while it is being deleted
    // reads no fields.
    dataSet_ = nullptr;
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void TDBGridEh::SetDataSet(cds::TClientDataSet* dataSet) {
    // The old dataset is cut off completely first; otherwise its signals would go on changing a
    // grid that shows another one.
    if (dataSet_) disconnect(dataSet_, nullptr, this, nullptr);
    dataSet_ = dataSet;
    if (dataSet_) {
        connect(dataSet_, &cds::TClientDataSet::dataSetChanged, this, [this] {
            // Columns are made from the fields when there are none. Columns set up beforehand are
            // kept and merely laid out again.
            if (columns_.Count() == 0 && dataSet_->Active())
                columns_.RebuildColumns();
            else
                LayoutChanged();
        });
        connect(dataSet_, &cds::TClientDataSet::recordChanged, this, [this](int row) {
            // One record changed, so one row is repainted, but sums and averages may depend on it
            // and are computed again.
            model_->rowsChanged(row);
            recalcFooters();
        });
        connect(dataSet_, &cds::TClientDataSet::scrolled, this, &TDBGridEh::syncFromDataSet);
    }
    if (columns_.Count() == 0)
        columns_.RebuildColumns();
    else
        LayoutChanged();
}

// Brings the view in line with the columns. The order counts: the model is reset first, widths
// follow, the footers may then widen columns, and the frozen part copies the final widths. The
// current row comes last, because the reset has cleared it.
void TDBGridEh::LayoutChanged() {
    laying_ = true;
    model_->reset();
    view_->setColumnHidden(0, FieldKey.isEmpty());
    view_->setColumnWidth(0, 24);
    for (int s = 1; s < model_->columnCount(); ++s) {
        TColumnEh* c = model_->column(s);
        int w = c->Width;
        // Without a fixed width the larger of content and title decides. If the field's characters
        // need 120 pixels and the title 100, the width is max(120, 124) + 8 = 132. The field
        // counts for at most 30 characters, so a long text field does not fill the window.
        if (w < 0) {
            cds::TField* f = c->Field();
            const int chars = f ? f->DisplayWidth() : 10;
            // The last level is what stands in the section itself; for 'Address|City' 'City' is
            // measured.
            const QString t0 = c->Title.Caption.section(u'|', -1);
            w = std::max(view_->fontMetrics().horizontalAdvance(QString(std::min(chars, 30), u'0')),
                         view_->fontMetrics().horizontalAdvance(t0) + 24) +
                8;
        }
        view_->setColumnWidth(s, w);
    }
    laying_ = false;
    // The number of title levels may have changed, and with it the height the header asks for.
    view_->horizontalHeader()->updateGeometry();
    view_->horizontalHeader()->viewport()->update();
    updateOwnItems();
    recalcFooters();
    updateFrozen();
    if (dataSet_ && dataSet_->Active()) syncFromDataSet(dataSet_->Row());
}

void TDBGridEh::syncFromDataSet(int row) {
    if (syncing_) return;
    syncing_ = true;
    if (row >= 0 && row < model_->rowCount()) {
        // Keeps the column the user was in. After a reset there is no current index, its column is
        // -1 and 1 is used; column 0 holds the mark box.
        const QModelIndex idx = model_->index(row, std::max(1, view_->currentIndex().column()));
        // With several rows selected, a move of the dataset must not undo the user's selection, so
        // just the current index changes.
        if (multiSelect_)
            view_->selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        else
            view_->selectionModel()->setCurrentIndex(idx,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // the dataset moved to another row: only the rows scroll (a grid not yet laid out would
        // otherwise scroll its first columns out of sight)
        const int left = view_->horizontalScrollBar()->value();
        view_->scrollTo(idx);
        view_->horizontalScrollBar()->setValue(left);
    }
    syncing_ = false;
}

// The key is what a mark is stored under. An empty string means no key: no dataset or key field, a
// row out of range, or an empty value. Rows with equal keys share one mark.
QString TDBGridEh::keyOfRow(int row) const {
    if (!dataSet_ || FieldKey.isEmpty() || row < 0 || row >= dataSet_->RecordCount()) return QString();
    cds::TField* f = dataSet_->FindField(FieldKey);
    return f ? f->AsStringOfRecord(dataSet_->RecordOfRow(row)) : QString();
}

bool TDBGridEh::IsRowMarked(int row) const {
    const QString k = keyOfRow(row);
    return !k.isEmpty() && bookmarks_.contains(k);
}

// The handler runs before the signal. Callers change the marks first where the kind reports
// something done, so both see the new state.
void TDBGridEh::fireChange(int kind) {
    if (OnBookmarkChangeEvents) OnBookmarkChangeEvents(*this, kind);
    emit bookmarkChanged(kind);
}

// Works on the dataset's current row. A row that has no key or is already marked passes without
// any event. OnBookmarkCheckEvents is asked before anything changes, and false leaves the row
// unmarked.
void TDBGridEh::BookmarkCheck() {
    if (!dataSet_ || dataSet_->IsEmpty()) return;
    const QString k = keyOfRow(dataSet_->Row());
    if (k.isEmpty() || bookmarks_.contains(k)) return;
    if (OnBookmarkCheckEvents && !OnBookmarkCheckEvents(*this)) return;
    bookmarks_ << k;
    model_->rowsChanged(dataSet_->Row());
    fireChange(bkRowMarked);
}

void TDBGridEh::BookmarkUnCheck() {
    if (!dataSet_ || dataSet_->IsEmpty()) return;
    const QString k = keyOfRow(dataSet_->Row());
    // removeAll gives the number removed, so a row that was not marked ends here without events.
    if (!bookmarks_.removeAll(k)) return;
    model_->rowsChanged(dataSet_->Row());
    fireChange(bkRowUnmarked);
    // Taking off one mark reports two kinds, one after the other; a handler that reacts to both
    // runs twice.
    fireChange(bkSingleUnmark);
}

void TDBGridEh::BookmarkCheckAll() {
    if (!dataSet_ || !dataSet_->Active()) return;
    const int keep = dataSet_->Row();
    // The handler may move the dataset through many rows below; the controls are off so that they
    // do not follow each step.
    dataSet_->DisableControls();
    for (int r = 0; r < dataSet_->RecordCount(); ++r) {
        const QString k = keyOfRow(r);
        if (k.isEmpty() || bookmarks_.contains(k)) continue;
        if (OnBookmarkCheckEvents) {
            // The handler judges the current record, so the row must be current before it is
            // asked. Without a handler the rows are read in place.
            dataSet_->SetRecNo(r + 1);
            if (!OnBookmarkCheckEvents(*this)) continue;
        }
        bookmarks_ << k;
    }
    // Goes back to the row that was current at the start; -1 means there was none to go back to.
    if (keep >= 0) dataSet_->SetRecNo(keep + 1);
    dataSet_->EnableControls();
    model_->allChanged();
    fireChange(bkAllMarked);
}

void TDBGridEh::BookmarkUnCheckAll() {
    // Sent while the marks still exist, so that a handler can read them before they are cleared.
    fireChange(bkBeforeUnmarkAll);
    bookmarks_.clear();
    model_->allChanged();
    fireChange(bkAllUnmarked);
}

void TDBGridEh::BookmarkRefresh() {
    // keys that no row of the dataset carries any more are dropped
    if (!bookmarks_.isEmpty()) {
        QSet<QString> present;
        // A missing or closed dataset has no keys, so all marks are dropped then.
        if (dataSet_ && dataSet_->Active())
            for (int r = 0; r < dataSet_->RecordCount(); ++r) present.insert(keyOfRow(r));
        bookmarks_.removeIf([&](const QString& k) { return !present.contains(k); });
    }
    model_->allChanged();
    fireChange(bkRefreshed);
}

// Sends the same notice as BookmarkRefresh without checking the keys, so marks of rows that the
// dataset does not hold at the moment survive.
void TDBGridEh::BookmarksKept() {
    model_->allChanged();
    fireChange(bkRefreshed);
}

void TDBGridEh::toggleRow(int row) {
    if (!dataSet_) return;
    // BookmarkCheck and BookmarkUnCheck act on the current row, so the clicked one has to become
    // current first.
    dataSet_->SetRecNo(row + 1);
    if (IsRowMarked(row))
        BookmarkUnCheck();
    else
        BookmarkCheck();
}

void TDBGridEh::SetMultiSelect(bool on) {
    multiSelect_ = on;
    view_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

QList<int> TDBGridEh::SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& i : view_->selectionModel()->selectedRows()) rows << i.row();
    // The selection model lists rows in the order of its ranges, not from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TDBGridEh::SetFrozenCols(int count) {
    frozenCols_ = std::max(0, count);
    updateFrozen();
}

// The frozen columns are a second table laid over the left edge of the main one, with the same
// model and selection. It is made on first need and afterwards hidden or shown. Each call copies
// widths and geometry again, so it has to run whenever a width or the grid's size changes.
void TDBGridEh::updateFrozen() {
    if (frozenCols_ == 0) {
        if (frozen_) frozen_->hide();
        return;
    }
    if (!frozen_) {
        frozen_ = new QTableView(view_);
        frozen_->setObjectName(QStringLiteral("frozen"));
        // the frozen titles draw as the main ones: bands, sort markers, font
        auto* mainHeader = static_cast<TBandHeader*>(view_->horizontalHeader());
        auto* header = new TBandHeader(frozen_);
        header->markerOf = mainHeader->markerOf;
        header->levelsFrom = mainHeader;
        frozen_->setHorizontalHeader(header);
        connect(header, &QHeaderView::sectionClicked, this, &TDBGridEh::titleClicked);
        connect(frozen_, &QAbstractItemView::clicked, this, &TDBGridEh::cellClicked);
        frozen_->setModel(model_);
        frozen_->setItemDelegate(new TImageDelegate(frozen_));
        // After setModel, which would have replaced it by a selection of its own.
        frozen_->setSelectionModel(view_->selectionModel());
        // The keyboard stays with the main view, whose current index drives the dataset.
        frozen_->setFocusPolicy(Qt::NoFocus);
        frozen_->verticalHeader()->hide();
        frozen_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        frozen_->setSelectionBehavior(QAbstractItemView::SelectRows);
        frozen_->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        frozen_->verticalHeader()->setDefaultSectionSize(view_->verticalHeader()->defaultSectionSize());
        // The two scroll bars set each other. This ends by itself, since a bar that already has
        // the value sends no signal.
        connect(frozen_->verticalScrollBar(), &QAbstractSlider::valueChanged, view_->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(view_->verticalScrollBar(), &QAbstractSlider::valueChanged, frozen_->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int s, int, int size) {
            if (frozen_) frozen_->setColumnWidth(s, size);
            updateFrozen();
        });
    }
    view_->viewport()->stackUnder(frozen_);
    int width = 0;
    for (int s = 0; s < model_->columnCount(); ++s) {
        const bool visibleInView = !view_->isColumnHidden(s);
        // frozenCols_ counts visible columns and leaves out the mark column: 2 with marks shown
        // freezes sections 0 to 2, with a width of 24 plus the two columns.
        const bool keep = s == 0 ? visibleInView : (s <= frozenCols_);
        frozen_->setColumnHidden(s, !keep);
        if (keep) {
            frozen_->setColumnWidth(s, view_->columnWidth(s));
            width += view_->columnWidth(s);
        }
    }
    // The headers must be equally high, or the frozen rows would stand higher or lower than those
    // beside them.
    frozen_->horizontalHeader()->setFixedHeight(view_->horizontalHeader()->height());
    frozen_->setGeometry(view_->verticalHeader()->width() + view_->frameWidth(), view_->frameWidth(), width,
                         view_->viewport()->height() + view_->horizontalHeader()->height());
    frozen_->show();
}

void TDBGridEh::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    updateFrozen();
}

// A click goes from no marker to down, from down to up and from up to down again, so the clicked
// column stays sorted. Without Ctrl the other markers are cleared; with Ctrl they stay and the
// sort takes several fields.
void TDBGridEh::titleClicked(int section) {
    TColumnEh* c = model_->column(section);
    if (!c || c->FieldName.isEmpty()) return; // a filler column does not sort
    const bool keepOthers = QApplication::keyboardModifiers() & Qt::ControlModifier;
    const TSortMarkerEh next = c->Title.SortMarker == smDownEh ? smUpEh : smDownEh;
    if (!keepOthers)
        for (int i = 0; i < columns_.Count(); ++i) columns_.Items(i).Title.SortMarker = smNoneEh;
    c->Title.SortMarker = next;
    view_->horizontalHeader()->viewport()->update();
    if (frozen_) frozen_->horizontalHeader()->viewport()->update();
    if (AutoSortMarking) DefaultApplySorting();
}

void TDBGridEh::cellClicked(const QModelIndex& index) {
    if (!OnCellClick || !index.isValid()) return;
    // A click in the mark column finds no column and is not reported.
    if (TColumnEh* c = model_->column(index.column())) OnCellClick(*this, *c);
}

// Turns the title markers into one index. Fields rank in the order of the columns, not of the
// clicks: NAME marked down and then DATE marked up give the fields 'NAME;DATE' with 'DATE'
// descending.
void TDBGridEh::DefaultApplySorting() {
    if (!dataSet_ || !dataSet_->Active()) return;
    QStringList fields, desc;
    for (int i = 0; i < columns_.Count(); ++i) {
        const TColumnEh& c = columns_.Items(i);
        if (c.Title.SortMarker == smNoneEh || !c.Field()) continue;
        fields << c.FieldName;
        if (c.Title.SortMarker == smUpEh) desc << c.FieldName;
    }
    // No marker is left, so the sort order is taken away.
    if (fields.isEmpty()) {
        dataSet_->SetIndexFieldNames(QString());
        return;
    }
    const QString name = QStringLiteral("__grid_sort");
    // the dataset keeps its rows in the order of its index as they come and go:
    // the same sort in place already needs no new one
    if (dataSet_->IndexName() == name)
        for (const cds::TIndexDef& d : dataSet_->IndexDefs())
            if (d.Name == name && d.Fields == fields.join(u';') && d.DescFields == desc.join(u';') && d.Options == 0 &&
                d.CaseInsFields.isEmpty())
                return;
    // The index must be defined before it can be chosen by name.
    dataSet_->AddIndex(name, fields.join(u';'), 0, desc.join(u';'));
    dataSet_->SetIndexName(name);
}

void TDBGridEh::SetFooterRowCount(int rows) {
    // Set before the height is asked for, since the footer's size hint multiplies by it. Zero rows
    // give height 0.
    footerRows_ = std::max(0, rows);
    footer_->setVisible(footerRows_ > 0);
    footer_->setFixedHeight(footer_->sizeHint().height());
    recalcFooters();
}

void TDBGridEhSumList::RecalcAll() { grid_->recalcFooters(); }

// Builds one text for each visible column; entry 0 belongs to section 1. The texts are blanked
// first, so a closed dataset or an inactive sum list leaves an empty footer instead of old
// numbers.
void TDBGridEh::recalcFooters() {
    footerTexts_.assign(size_t(std::max(0, model_->columnCount() - 1)), QString());
    if (!dataSet_ || !dataSet_->Active() || !sumList_.Active) {
        footer_->update();
        return;
    }
    for (int s = 1; s < model_->columnCount(); ++s) {
        TColumnEh* c = model_->column(s);
        QString text;
        switch (c->Footer.ValueType) {
        case fvtStaticText:
            text = c->Footer.Value;
            break;
        case fvtCount:
            text = QString::number(dataSet_->RecordCount());
            break;
        case fvtSum:
        case fvtAvg:
        case fvtFieldValue: {
            // A footer may show another field than its column; if it names none, the column's own
            // is used.
            const QString fieldName = c->Footer.FieldName.isEmpty() ? c->FieldName : c->Footer.FieldName;
            cds::TField* f = dataSet_->FindField(fieldName);
            if (!f) break;
            // The first format that is not empty wins: the footer's, the column's, then the
            // field's.
            QString fmt = c->Footer.DisplayFormat;
            if (fmt.isEmpty()) fmt = c->DisplayFormat;
            if (fmt.isEmpty()) fmt = f->DisplayFormat();
            rtl::Variant v;
            if (c->Footer.ValueType == fvtFieldValue) {
                // The value of the current record, not a total over the rows.
                if (!dataSet_->IsEmpty()) v = f->Value();
            } else {
                try {
                    v = dataSet_->AggregateValue(
                        (c->Footer.ValueType == fvtSum ? QStringLiteral("SUM(") : QStringLiteral("AVG(")) + fieldName +
                        u')');
                } catch (...) {}
                // If there is nothing to add, or the dataset refuses the expression, a sum shows
                // zero, while an average stays blank because it has no value then.
                if (v.IsNull() && c->Footer.ValueType == fvtSum) v = rtl::Variant(0);
            }
            if (v.IsNull() || v.IsEmpty()) break;
            // Currency values have their own formatter, which spares them the way through a
            // double. Without a format, or for text, the plain string is shown.
            if (!fmt.isEmpty() && (v.IsNumeric()))
                text = v.VarType() == rtl::varCurrency ? rtl::FormatCurr(fmt, v.ToCurrency())
                                                       : rtl::FormatFloat(fmt, v.ToDouble());
            else
                text = rtl::VarToStr(v);
            break;
        }
        default:
            break;
        }
        footerTexts_[size_t(s - 1)] = text;
    }
    // After the loop, because it reads the finished texts.
    fitFooterColumns();
    footer_->update();
}

// Columns are widened here and never narrowed. Those the user sized keep their width and may end
// in an ellipsis, and a static text does not push its column wider.
void TDBGridEh::fitFooterColumns() {
    if (footerRows_ == 0) return;
    const QFontMetrics fm = footer_->fontMetrics();
    for (int s = 1; s < model_->columnCount(); ++s) {
        TColumnEh* c = model_->column(s);
        const QString& text = footerTexts_[size_t(s - 1)];
        if (text.isEmpty() || c->userSized_ || c->Footer.ValueType == fvtStaticText) continue;
        // the text, its padding and the cell's frame lines
        const int need = fm.horizontalAdvance(text) + 2 * kFooterPadding + 2;
        // A text of 80 pixels needs 80 + 6 + 2 = 88.
        if (view_->columnWidth(s) >= need) continue;
        // The width is a passing one: it is not written into the column, so the next LayoutChanged
        // measures afresh.
        laying_ = true;
        view_->setColumnWidth(s, need);
        laying_ = false;
    }
}

void TDBGridEh::updateOwnItems() {
    const bool marking = !FieldKey.isEmpty();
    marksItem_->setVisible(marking);
    // A disabled action does not answer its shortcut either, so Ctrl+A is free for the view in a
    // grid without marks.
    markAll_->setEnabled(marking);
    unmarkAll_->setEnabled(marking);
}

// Moves the grid's marks item from the old menu to the new one. The same menu may be given again:
// the item is taken off and put at the end, behind items added since. With nullptr the grid has no
// menu of its own.
void TDBGridEh::SetPopupMenu(QMenu* menu) {
    if (popup_) {
        popup_->removeAction(marksItem_);
        if (marksSeparator_) popup_->removeAction(marksSeparator_);
    }
    if (marksSeparator_) {
        delete marksSeparator_;
        marksSeparator_ = nullptr;
    }
    if (popup_ && popup_ != menu) disconnect(popup_, &QMenu::aboutToShow, this, &TDBGridEh::updateOwnItems);
    popup_ = menu;
    if (!popup_) return;
    // No separator at the top of a menu that is otherwise empty.
    if (!popup_->actions().isEmpty()) marksSeparator_ = popup_->addSeparator();
    popup_->addAction(marksItem_);
    // A repeated call with the same menu must not connect it twice.
    connect(popup_, &QMenu::aboutToShow, this, &TDBGridEh::updateOwnItems, Qt::UniqueConnection);
    updateOwnItems();
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent* e) {
    if (!popup_) return QWidget::contextMenuEvent(e);
    updateOwnItems();
    // the window's items may show themselves as the menu opens; the grid's
    // own item counts only for a grid that marks rows
    bool any = !FieldKey.isEmpty();
    for (QAction* a : popup_->actions()) any = any || (a != marksItem_ && !a->isSeparator());
    // Nothing to offer, so the event goes on as if the grid had no menu, and a parent may show its
    // own.
    if (!any) return QWidget::contextMenuEvent(e);
    popup_->exec(e->globalPos());
    e->accept();
}

// Counted among the visible columns from 0. Out of range gives an empty text, on which the footer
// bar relies for the mark column.
QString TDBGridEh::FooterText(int column) const {
    return column >= 0 && column < int(footerTexts_.size()) ? footerTexts_[size_t(column)] : QString();
}

// Remembers the place in three ways, because a reload can spoil any of them: the dataset's
// bookmark, the row's key and the plain row number. The scroll position is kept as well.
void TDBGridEh::SavePosition() {
    savedKey_.clear();
    savedRow_ = dataSet_ && dataSet_->Active() ? dataSet_->Row() : -1;
    savedTop_ = view_->verticalScrollBar()->value();
    savedBookmark_ = dataSet_ && dataSet_->Active() ? dataSet_->Bookmark() : -1;
    if (savedRow_ >= 0) savedKey_ = keyOfRow(savedRow_);
}

void TDBGridEh::restorePosition(bool byKey) {
    // An empty dataset has no row to go to, and the clamp further down needs an upper bound of at
    // least 0.
    if (!dataSet_ || !dataSet_->Active() || dataSet_->IsEmpty()) return;
    int row = -1;
    // The record itself is tried first. It may be valid and yet have no row, in which case the
    // search goes on with the key.
    if (savedBookmark_ >= 0 && dataSet_->BookmarkValid(savedBookmark_))
        row = dataSet_->RowOfRecord(uint32_t(savedBookmark_));
    if (row < 0 && byKey && !savedKey_.isEmpty())
        for (int r = 0; r < dataSet_->RecordCount() && row < 0; ++r)
            if (keyOfRow(r) == savedKey_) row = r;
    // As a last resort the old row number, brought into range: saved row 9 with 5 rows left
    // becomes 4, and -1 becomes 0.
    if (row < 0) row = std::clamp(savedRow_, 0, dataSet_->RecordCount() - 1);
    dataSet_->SetRecNo(row + 1);
    // After SetRecNo, since following the dataset may scroll the rows.
    view_->verticalScrollBar()->setValue(savedTop_);
}

// Writes one entry for each column, in their present order, as field, width and visibility:
// 'NAME,120,1;CITY,80,0'. RestoreLayout reads the same form.
void TDBGridEh::SaveLayout(const QString& key) {
    registry::TRegistry reg;
    if (!reg.OpenKey(key, true)) return;
    QStringList order;
    for (int i = 0; i < columns_.Count(); ++i) {
        TColumnEh& c = columns_.Items(i);
        const int s = model_->sectionOf(&c);
        // A hidden column has no section to measure, so its stored width is written, which may be
        // -1 for automatic.
        const int w = s >= 0 ? view_->columnWidth(s) : c.Width;
        order << QStringLiteral("%1,%2,%3").arg(c.FieldName).arg(w).arg(c.Visible ? 1 : 0);
    }
    // The object name is part of the value's name, so that several grids can share one key.
    reg.WriteString(objectName().isEmpty() ? QStringLiteral("Columns") : objectName() + QStringLiteral(".Columns"),
                    order.join(u';'));
    reg.CloseKey();
}

void TDBGridEh::RestoreLayout(const QString& key) {
    registry::TRegistry reg;
    if (!reg.OpenKeyReadOnly(key)) return;
    const QString name = objectName().isEmpty() ? QStringLiteral("Columns") : objectName() + QStringLiteral(".Columns");
    // With no saved layout the grid stays as it was set up.
    if (!reg.ValueExists(name)) return;
    const QStringList entries = reg.ReadString(name).split(u';', Qt::SkipEmptyParts);
    // picture columns in front keep their place (a layout saved before they
    // existed would otherwise put them last)
    int pos = 0;
    while (pos < columns_.Count() && columns_.Items(pos).ImageColumn) ++pos;
    for (const QString& e : entries) {
        const QStringList parts = e.split(u',');
        // A malformed entry is passed over and the others still count.
        if (parts.size() != 3) continue;
        TColumnEh* c = columns_.FindByField(parts[0]);
        const int at = columns_.IndexOf(c);
        if (!c || c->ImageColumn || at < pos) continue; // unknown, a picture, or named twice
        // The columns before pos are in their final place. With [A, B, C] and saved entries for C
        // and A, C goes to 0 and A to 1, which leaves [C, A, B]: columns the layout does not name
        // end up behind.
        columns_.Move(at, pos);
        c->Width = parts[1].toInt();
        c->Visible = parts[2] == u"1";
        ++pos;
    }
    // The list was reordered and resized behind the model's back; this makes both visible.
    LayoutChanged();
}

} // namespace uikit

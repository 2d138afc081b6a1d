#pragma once
// The data grid over a client dataset: columns bound to fields, titles with
// "|" bands (any number of levels, "A|B|C"), pictures of an image list in
// image columns, frozen columns, sort markers applied to the
// dataset's index, footers (count, sum, static text) with display formats,
// check marks kept by the texts of a key field, multi-select, saved position
// and layout. Cell and footer texts wider than their column end in an
// ellipsis; a column with a footer value widens to show it whole (unless the
// user sized the column).
//
// The grid's context menu: a grid that marks rows carries its own item
// "Отметки" with "Отметить все" (Ctrl+A while the grid has the focus) and
// "Снять все отметки". A window adds its items to PopupMenu() around that
// item, or gives the grid a menu of its own (SetPopupMenu), to which the
// grid's item is appended.
//
// Mark-change kinds reported through OnBookmarkChangeEvents / bookmarkChanged:
//   0 a row marked, 1 a row unmarked (followed by 6), 4 all rows marked,
//   5 before all marks are dropped, 7 all marks dropped, 10 marks re-applied.

#include "cds/ClientDataSet.h"
#include "uikit/GridMarks.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QMenu;
class QTableView;
class QModelIndex;

namespace uikit {

enum TSortMarkerEh { smNoneEh, smDownEh, smUpEh }; // down = ascending, up = descending
enum TFooterValueType { fvtNon, fvtSum, fvtAvg, fvtCount, fvtFieldValue, fvtStaticText };

enum TBookmarkChangeKind {
    bkRowMarked = 0,
    bkRowUnmarked = 1,
    bkAllMarked = 4,
    bkBeforeUnmarkAll = 5,
    bkSingleUnmark = 6,
    bkAllUnmarked = 7,
    bkRefreshed = 10,
};

class TDBGridEh;
class TGridModel;
class TFooterBar;

class TColumnTitleEh {
public:
    QString Caption; // "Band|Title" gives two levels, "Band|Band|Title" three
    TSortMarkerEh SortMarker = smNoneEh;
};

class TColumnFooterEh {
public:
    TFooterValueType ValueType = fvtNon;
    QString FieldName;     // the summed field (the column's own when empty)
    QString Value;         // static text
    QString DisplayFormat; // the column's / field's format when empty
};

class TColumnEh {
public:
    TColumnEh() = default;
    ~TColumnEh();
    TColumnEh(const TColumnEh&) = delete;
    TColumnEh& operator=(const TColumnEh&) = delete;
    QString FieldName;
    TColumnTitleEh Title;
    TColumnFooterEh Footer;
    QString DisplayFormat; // overrides the field's display format
    int Width = -1;
    bool Visible = true;
    // The cell shows, centred, the picture that the grid's OnGetCellImage
    // names, and never text (a column with or without a field).
    bool ImageColumn = false;
    cds::TField* Field() const;
    TDBGridEh* Grid() const { return grid_; }

private:
    friend class TDBGridColumnsEh;
    friend class TDBGridEh;
    TDBGridEh* grid_ = nullptr;
    bool userSized_ = false; // sized by the user: never widened for its footer
};

class TDBGridColumnsEh {
public:
    explicit TDBGridColumnsEh(TDBGridEh* grid) : grid_(grid) {}
    TColumnEh& Add();
    // A column for a field of data, titled with the field's display label.
    TColumnEh& AddField(const cds::TClientDataSet& data, const QString& fieldName, TFooterValueType footer = fvtNon,
                        int width = -1, bool visible = true);
    int Count() const { return int(items_.size()); }
    TColumnEh& Items(int i) { return *items_.at(size_t(i)); }
    TColumnEh* FindByField(const QString& fieldName) const;
    int IndexOf(const TColumnEh* column) const; // -1 when not a column of the grid
    // Moves the column at from to position to (the others keep their order).
    void Move(int from, int to);
    void Clear();
    // Columns again from the dataset's visible fields.
    void RebuildColumns();
    void RestoreDefaults();

private:
    TDBGridEh* grid_;
    std::vector<std::unique_ptr<TColumnEh>> items_;
};

class TDBGridEhSumList {
public:
    explicit TDBGridEhSumList(TDBGridEh* grid) : grid_(grid) {}
    void RecalcAll();
    bool Active = true;

private:
    TDBGridEh* grid_;
};

class TDBGridEh : public QWidget {
    Q_OBJECT
    // scripts set the key field by name
    Q_PROPERTY(QString FieldKey MEMBER FieldKey)
public:
    explicit TDBGridEh(QWidget* parent = nullptr);
    ~TDBGridEh() override;

    void SetDataSet(cds::TClientDataSet* dataSet);
    cds::TClientDataSet* DataSet() const { return dataSet_; }
    TDBGridColumnsEh& Columns() { return columns_; }
    TColumnEh* FieldColumns(const QString& fieldName) const { return columns_.FindByField(fieldName); }
    TDBGridEhSumList& SumList() { return sumList_; }
    // Applies changes of columns, titles and footers.
    void LayoutChanged();

    // Marks.
    QString FieldKey;
    TGridMarks& Bookmark() { return bookmarks_; }
    const TGridMarks& Bookmark() const { return bookmarks_; }
    bool IsRowMarked(int row) const;
    void BookmarkCheck();
    void BookmarkUnCheck();
    void BookmarkCheckAll();
    void BookmarkUnCheckAll();
    void BookmarkRefresh();
    // As BookmarkRefresh when the caller kept the marks in step with the rows
    // it added and took away: the marks are shown and the refresh reported,
    // without a walk over the rows.
    void BookmarksKept();
    // May the current row be marked? (unset = yes)
    std::function<bool(TDBGridEh&)> OnBookmarkCheckEvents;
    std::function<void(TDBGridEh&, int kind)> OnBookmarkChangeEvents;
    // Font colour of a cell (stored record, column's field); invalid = the grid's.
    std::function<QColor(uint32_t record, const QString& fieldName)> OnGetCellColor;
    // Background of a cell, the same way; also asked for the mark and picture
    // cells of a row (fieldName empty there), so a whole row can be coloured.
    std::function<QColor(uint32_t record, const QString& fieldName)> OnGetCellBackground;
    // The system scroll-bar colour (the classic light grey), a row background
    // of some windows.
    static QColor ScrollBarColor() { return QColor(200, 200, 200); }
    // A click on a data cell of a grid column (also in the frozen part).
    std::function<void(TDBGridEh&, TColumnEh& column)> OnCellClick;
    // The image list and, for the cells of image columns, the number of the
    // picture of a stored record (-1 or a number outside the list: none).
    QList<QPixmap> Images;
    std::function<int(uint32_t record, const TColumnEh& column)> OnGetCellImage;
    // The picture number of an image cell (row of the dataset, grid column).
    int CellImage(int row, int column) const;
    // Marks every row (BookmarkCheckAll), for callers that know the grid by name only.
    Q_INVOKABLE void MarkAll() { BookmarkCheckAll(); }

    // Multi-select and frozen columns.
    void SetMultiSelect(bool on);
    bool MultiSelect() const { return multiSelect_; }
    QList<int> SelectedRows() const;
    void SetFrozenCols(int count);
    int FrozenCols() const { return frozenCols_; }

    // Sorting: a title click sets the column's marker (Ctrl keeps the others)
    // and, with AutoSortMarking, applies it to the dataset.
    bool AutoSortMarking = true;
    void DefaultApplySorting();

    // Footer texts of a column (empty without a footer).
    void SetFooterRowCount(int rows);
    QString FooterText(int column) const;

    // The context menu (see above) and the grid's own items in it.
    QMenu* PopupMenu() const { return popup_; }
    void SetPopupMenu(QMenu* menu);
    QAction* MarksMenuItem() const { return marksItem_; }
    QAction* MarkAllAction() const { return markAll_; }
    QAction* UnmarkAllAction() const { return unmarkAll_; }

    void SavePosition();
    // Back to the saved record; when it is gone, to the first row of the
    // saved key (a search of the rows, for data read anew), else to the saved
    // row number.
    void RestorePosition() { restorePosition(true); }
    // The same without the search: for rows taken away, whose key went with them.
    void RestoreRecordOrRow() { restorePosition(false); }
    // Column order, widths and visibility in the registry store under key;
    // columns the saved layout does not name follow the named ones.
    void SaveLayout(const QString& key);
    void RestoreLayout(const QString& key);

    QTableView* View() const { return view_; }
    // Header text of one level of a column title: the parts between "|",
    // level 0 first; a title without "|" is level 1 with an empty band.
    static QString TitleLevel(const QString& caption, int level);
    // How many levels the titles of the visible columns have (1 without bands).
    int TitleLevels() const;
    // The grid column shown in a section of View() (section 0 is the mark
    // column, hidden columns have no section); nullptr outside the columns.
    TColumnEh* ColumnOfSection(int section) const;

signals:
    void bookmarkChanged(int kind);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    friend class TGridModel;
    friend class TFooterBar;
    friend class TDBGridEhSumList;
    QString keyOfRow(int row) const;
    void restorePosition(bool byKey);
    void fireChange(int kind);
    void toggleRow(int row);
    void syncFromDataSet(int row);
    void updateFrozen();
    void titleClicked(int section);
    void cellClicked(const QModelIndex& index);
    void recalcFooters();
    void fitFooterColumns();
    void updateOwnItems();

    QPointer<cds::TClientDataSet> dataSet_;
    TDBGridColumnsEh columns_;
    TDBGridEhSumList sumList_;
    TGridModel* model_ = nullptr;
    QTableView* view_ = nullptr;
    QTableView* frozen_ = nullptr;
    TFooterBar* footer_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* marksMenu_ = nullptr;
    QAction* marksItem_ = nullptr;
    QAction* marksSeparator_ = nullptr; // in a window's menu, before the grid's item
    QAction* markAll_ = nullptr;
    QAction* unmarkAll_ = nullptr;
    TGridMarks bookmarks_;
    bool multiSelect_ = false;
    int frozenCols_ = 0;
    int footerRows_ = 0;
    bool syncing_ = false;
    bool laying_ = false; // column widths being set from the columns
    std::vector<QString> footerTexts_;
    QString savedKey_;
    int savedRow_ = -1;
    cds::TBookmark savedBookmark_ = -1;
    int savedTop_ = 0;
};

} // namespace uikit

/*
 * Does the shared work of windows that show a list grid above a document grid: table setup,
 * reading documents for marked list rows, restoring marked archive documents, and account filters
 * kept in the registry. A mark change on the list grid passes through TDetailLink::Attach to
 * OnListMarks, which runs the link's query into the document dataset and then updates marks,
 * footers and sorting. The link's methods share byList_, a map from list key to stored record
 * numbers that holds only while its saved counts match the dataset. A restore goes from
 * RunArchiveRestore through CheckRestoreRights and RestoreJobs to qimlib::ExecXML, then reads the
 * window again. A link's pointers, key fields and query must be set before a mark event arrives.
 */
#include "exchange/windows/Un_DocWindowKit.h"

#include "QimLib/Kandri.h"
#include "exchange/base/WindowRegistry.h"
#include "registry/Registry.h"
#include "rtl/Exception.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Custom.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/Screen.h"
#include "xmldom/XmlDom.h"

#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include <algorithm>

namespace exchange {

// ------------------------------------------------------------------ tables

void DefineFields(cds::TClientDataSet& data, const QList<TFieldDef>& fields) {
    for (const TFieldDef& d : fields) {
        cds::TField* f = data.AddField(QString::fromLatin1(d.name), d.type, d.size);
        // Titles are decoded as UTF-8 because they may hold Cyrillic; names and formats are plain
        // Latin-1. A null label or format leaves the field as AddField made it.
        if (d.label) f->SetDisplayLabel(QString::fromUtf8(d.label));
        if (d.format) f->SetDisplayFormat(QString::fromLatin1(d.format));
    }
}

void DefineFields(cds::TClientDataSet& data, std::initializer_list<TFieldDef> fields) {
    // The explicit QList selects the other overload; passing the initializer list on unchanged
    // would call this function again.
    DefineFields(data, QList<TFieldDef>(fields));
}

void AddColumns(uikit::TDBGridEh& grid, const cds::TClientDataSet& data, const QList<TColumnDef>& columns) {
    for (const TColumnDef& c : columns) {
        uikit::TColumnEh& column =
            grid.Columns().AddField(data, QString::fromLatin1(c.field), c.footer, c.width, c.visible);
        if (c.sorted) column.Title.SortMarker = uikit::smDownEh;
    }
}

void AddColumns(uikit::TDBGridEh& grid, const cds::TClientDataSet& data, std::initializer_list<TColumnDef> columns) {
    AddColumns(grid, data, QList<TColumnDef>(columns));
}

// Takes a stored record number, such as RecordOfRow returns, not a row position.
// CheckRestoreRights uses it this way to read a class without moving the cursor.
int64_t RecordInt(const cds::TClientDataSet& data, const char* field, uint32_t record) {
    const rtl::Variant v = data.FieldByName(QString::fromLatin1(field))->ValueOfRecord(record);
    return v.IsNull() || v.IsEmpty() ? 0 : v.ToInt64();
}

int64_t CurrentInt(const cds::TClientDataSet& data, const char* field) {
    const rtl::Variant v = data.FieldByName(QString::fromLatin1(field))->Value();
    return v.IsNull() || v.IsEmpty() ? 0 : v.ToInt64();
}

// Builds the pictures once, on the first call, and hands out the same list afterwards. QPixmap
// needs a running GUI application, so the first call must come after the application object
// exists.
const QList<QPixmap>& DocImageList() {
    static const QList<QPixmap> images = [] {
        const auto sheet = [](QPainter& p, const QRect& r, const QColor& fill) {
            const int fold = 4;
            const QPolygon outline({r.topLeft(), QPoint(r.right() - fold, r.top()), QPoint(r.right(), r.top() + fold),
                                    r.bottomRight(), r.bottomLeft()});
            p.setPen(QColor(64, 64, 64));
            p.setBrush(fill);
            p.drawPolygon(outline);
            p.setPen(QColor(255, 255, 255, 200));
            for (int y = r.top() + 5; y < r.bottom() - 1; y += 3) p.drawLine(r.left() + 2, y, r.right() - 2, y);
        };
        QList<QPixmap> list;
        for (int i = 0; i <= 5; ++i) {
            QPixmap pm(16, 16);
            // A new pixmap has undefined contents, so it is cleared before painting. Picture 0
            // gets nothing more and stays transparent, which keeps list positions equal to the
            // picture numbers.
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            switch (i) {
            case 1: // lines: sheets one behind the other
                sheet(p, QRect(5, 1, 9, 11), QColor(160, 160, 160));
                sheet(p, QRect(2, 4, 9, 11), QColor(96, 96, 96));
                break;
            case 2:
                sheet(p, QRect(3, 1, 10, 14), QColor(40, 90, 190));
                break;
            case 3:
                sheet(p, QRect(3, 1, 10, 14), QColor(40, 140, 60));
                break;
            case 4:
                sheet(p, QRect(3, 1, 10, 14), QColor(170, 60, 30));
                break;
            case 5:
                sheet(p, QRect(3, 1, 10, 14), QColor(130, 70, 160));
                break;
            default:
                break;
            }
            // Painting is ended before the pixmap is copied into the list, so no painter is active
            // on it at that moment.
            p.end();
            list.append(pm);
        }
        return list;
    }();
    return images;
}

// ------------------------------------------------------- list-document link

void TDetailLink::Attach() {
    // The grid's handler keeps this bare address, so the link must stay where it is for as long as
    // the grid can send mark events. A copy of the link is not attached by this.
    const TDetailLink* self = this;
    list->OnBookmarkChangeEvents = [self](uikit::TDBGridEh&, int kind) {
        try {
            self->OnListMarks(kind);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    };
}

// Takes one of three ways: with no marks left it empties the documents, for a single row it adds
// or deletes that row's documents, and for all rows or a refresh it reads everything again. The
// single-row way takes the key from the current record of listData, so that cursor must stand on
// the row whose mark changed.
void TDetailLink::OnListMarks(int kind) const {
    TCanCloseGuard guard(*window);
    // Clears the status text on every way out, early returns and exceptions included, unless
    // keepStatusText is set.
    struct Status {
        TFmDocBase* w;
        bool keep;
        ~Status() {
            if (!keep) w->DoStatusBarText(QString());
        }
    } status{window, keepStatusText};
    const bool anyMarked = !list->Bookmark().isEmpty();
    const bool rowKind = kind == uikit::bkRowMarked || kind == uikit::bkRowUnmarked;
    // Unmarking the last marked row arrives as a row event with an empty mark list and is handled
    // like unmarking all. This way returns early, so afterChange and finished are not called.
    if (kind == uikit::bkAllUnmarked || (rowKind && !anyMarked)) {
        doc->BookmarkUnCheckAll();
        docData->EmptyDataSet();
        // byList_ still names the records just emptied; indexing the empty dataset drops them and
        // sets matching counts.
        IndexDocuments();
        doc->SumList().RecalcAll();
        return;
    }
    if (!rowKind && kind != uikit::bkAllMarked && kind != uikit::bkRefreshed) return;
    // An unset enabled counts as on. When it answers false only the reading is skipped: unmarking
    // still deletes documents, and a refresh still empties them.
    const bool on = !enabled || enabled();
    zembo::BusyScope busy;
    docData->DisableControls();
    // Turns the controls back on even when the query throws, so DisableControls is always paired.
    struct Restore {
        const TDetailLink& l;
        ~Restore() {
            l.docData->EnableControls();
            l.list->setFocus();
        }
    } restore{*this};
    doc->SavePosition();
    // The index counts and the row lookups below need every record to be a row, which a filter
    // would prevent. Nothing in this method turns the filter on again; that is left to
    // afterChange. The position is saved first, before the visible rows change.
    docData->SetFiltered(false);
    if (rowKind) {
        const bool marked = kind == uikit::bkRowMarked;
        // Checked before the query runs, because the records it appends would themselves make the
        // counts differ and force a full rebuild.
        if (!IndexCurrent()) IndexDocuments();
        const QString key = listData->FieldByName(listKeyField)->AsString();
        cds::TField* link = docData->FieldByName(docLinkField);
        cds::TField* docKey = docData->FieldByName(docKeyField);
        uikit::TGridMarks& marks = doc->Bookmark();
        if (marked) {
            if (on) {
                window->DoStatusBarText(rowText);
                // Records read next are numbered from this count upward. With 40 stored and 3
                // read, first is 40 and IndexAdded takes records 40, 41 and 42.
                const uint32_t first = docData->StoredRecordCount();
                qimlib::TQueryBuild build;
                qimlib::TRunQuery& q = *build;
                q.Run(*docData, query(q, nullptr), false);
                IndexAdded(first);
            }
            // the documents of the row, read now or before, marked where they may be
            const auto it = byList_.records.constFind(key);
            // constFind adds no entry for a list row that has no documents, which operator[] would
            // do.
            if (it != byList_.records.cend())
                for (const uint32_t rec : *it) {
                    const QString k = docKey->AsStringOfRecord(rec);
                    if (marks.contains(k)) continue;
                    if (markable) {
                        // markable judges the current document, so the cursor has to be on it
                        // first. RowOfRecord counts from 0 and SetRecNo from 1, hence the added
                        // one.
                        docData->SetRecNo(docData->RowOfRecord(rec) + 1);
                        if (!markable()) continue;
                    }
                    marks.append(k);
                }
        } else {
            // take removes the key from the index and returns its records, so the loop owns its
            // list while rows are deleted. An unknown key gives an empty vector and nothing is
            // deleted.
            const std::vector<uint32_t> gone = byList_.records.take(key);
            for (const uint32_t rec : gone) {
                // Looked up again for each record, since each deletion shifts the rows after it.
                // The record numbers themselves are relied on to stay the same.
                const int row = docData->RowOfRecord(rec);
                // Passes over a record that is no longer a row, or whose link field now names
                // another list row.
                if (row < 0 || link->AsStringOfRecord(rec) != key) continue;
                // The mark goes first, while the record is still there to give its key.
                marks.removeAll(docKey->AsStringOfRecord(rec));
                docData->SetRecNo(row + 1);
                docData->Delete();
            }
        }
        // Adding or deleting changed the counts. Without saving them again the next row event
        // would find the index out of date and rebuild it whole.
        byList_.rows = docData->RecordCount();
        byList_.stored = docData->StoredRecordCount();
        doc->BookmarksKept();
    } else {
        window->DoStatusBarText(allText);
        docData->EmptyDataSet();
        // With nothing marked, or with reading switched off, the dataset simply stays empty.
        if (anyMarked && on) {
            qimlib::TQueryBuild build;
            qimlib::TRunQuery& q = *build;
            // A copy of the marks, so the list that query is pointed to does not depend on the
            // grid while it is in use.
            const QStringList marked = list->Bookmark();
            q.Run(*docData, query(q, &marked), true);
        }
        if (kind == uikit::bkAllMarked) {
            doc->BookmarkCheckAll();
        } else {
            window->DoStatusBarText(QStringLiteral("Восстановление помеченных документов ..."));
            doc->BookmarkRefresh();
            // a document whose state changed since it was marked (finished, declined,
            // restored) may no longer be marked
            if (markable) {
                uikit::TGridMarks& marks = doc->Bookmark();
                // Keys are collected during the walk and removed in one go afterwards, so the mark
                // list does not change while it is being tested. The second BookmarkRefresh is
                // needed only if something was removed.
                QSet<QString> stale;
                for (int r = 0; r < docData->RecordCount(); ++r) {
                    docData->SetRecNo(r + 1);
                    const QString k = docData->FieldByName(docKeyField)->AsString();
                    if (marks.contains(k) && !markable()) stale.insert(k);
                }
                if (!stale.isEmpty()) {
                    marks.removeIf([&](const QString& k) { return stale.contains(k); });
                    doc->BookmarkRefresh();
                }
            }
        }
        if (resetProgress && window->ProgressBar) window->ProgressBar->setValue(0);
        // The records were replaced, so the old index is void. This comes before afterChange,
        // which may set a filter, because indexing needs every record as a row.
        IndexDocuments();
    }
    // The order matters: filters first, so the footers are computed on what they leave, then
    // sorting, and the position last because sorting can move the rows.
    if (afterChange) afterChange();
    doc->SumList().RecalcAll();
    if (applySorting) doc->DefaultApplySorting();
    // a row unmarked takes its documents away: the saved one gone, the grid
    // stays at its row number rather than search the rest for its key
    if (rowKind)
        doc->RestoreRecordOrRow();
    else
        doc->RestorePosition();
    if (finished) finished();
}

// Both with the documents' filter off: every record kept is a row.
void TDetailLink::IndexDocuments() const {
    // Starts from an empty index and walks the rows, so records that are stored but no longer rows
    // are left out.
    byList_ = TByList();
    cds::TField* link = docData->FieldByName(docLinkField);
    for (int r = 0; r < docData->RecordCount(); ++r) {
        const uint32_t rec = docData->RecordOfRow(r);
        byList_.records[link->AsStringOfRecord(rec)].push_back(rec);
    }
    byList_.rows = docData->RecordCount();
    byList_.stored = docData->StoredRecordCount();
}

// The records a read appended, from first on.
void TDetailLink::IndexAdded(uint32_t first) const {
    cds::TField* link = docData->FieldByName(docLinkField);
    const uint32_t stored = docData->StoredRecordCount();
    // Goes by record number rather than by row, so it does not matter where the sort order places
    // the new documents.
    for (uint32_t rec = first; rec < stored; ++rec) byList_.records[link->AsStringOfRecord(rec)].push_back(rec);
    byList_.rows = docData->RecordCount();
    byList_.stored = stored;
}

bool TDetailLink::IndexCurrent() const {
    // A link that has never been indexed has rows at -1, which no record count equals, so its
    // first row event builds the index.
    return byList_.rows == docData->RecordCount() && byList_.stored == docData->StoredRecordCount();
}

// ------------------------------------------------------------ window grids

void ConnectMarks(uikit::TDBGridEh& grid, std::function<void(int kind)> handler) {
    // The handler is moved into the grid's event, so whatever it captures must outlive the grid's
    // mark events. An exception stops here and is shown instead of running on into the grid's
    // code.
    grid.OnBookmarkChangeEvents = [handler = std::move(handler)](uikit::TDBGridEh&, int kind) {
        try {
            handler(kind);
        } catch (...) { zembo::ShowException(rtl::CurrentExceptionText()); }
    };
}

void TDocWindowGrids::LinkGrids(TFmDocBase& window, const QString& listKey, const QString& docLink,
                                const QString& docKey) {
    // The grid pointers are copied as they stand, so both grids must be created before this call.
    // The datasets are linked by address, so this object must not move afterwards. Neither query
    // nor the mark event is set here; the event needs Attach.
    FLink.window = &window;
    FLink.list = DBGridList;
    FLink.listData = &CDSList;
    FLink.listKeyField = listKey;
    FLink.doc = DBGridDoc;
    FLink.docData = &CDSDoc;
    FLink.docLinkField = docLink;
    FLink.docKeyField = docKey;
}

// Budget 12 and packet 345 give 12|345. The separator keeps pairs apart that would otherwise run
// together: 1 with 23 gives 1|23, while 12 with 3 gives 12|3.
QString ArchivePacketKeySql() {
    return QStringLiteral("(Cast(P.Budget_Id As VarChar(20)) || '|' || Cast(E.Exch_Packet As VarChar(20)))");
}

// The packet key with the document's number added: budget 12, packet 345, number 6 give 12|345|6.
QString ArchiveMarkSql() {
    return QStringLiteral("(Cast(P.Budget_Id As VarChar(20)) || '|' || Cast(E.Exch_Packet As VarChar(20)) || '|' || "
                          "Cast(E.Exch_Number As VarChar(20)))");
}

// Begins with a comma, so it must follow at least one selected column. The two aliases have to
// match the field names used in LinkPackets, apart from letter case.
QString ArchiveKeysSelect() {
    return QStringLiteral(", ") + ArchivePacketKeySql() + QStringLiteral(" Exch_PacketKey, ") + ArchiveMarkSql() +
           QStringLiteral(" Exch_Mark");
}

// Packet rows and document rows carry the same key field, so its name serves for both sides of the
// link. The caller still has to set query.
void TDocWindowGrids::LinkPackets(TFmDocBase& window, std::function<bool()> markable) {
    LinkGrids(window, QStringLiteral("EXCH_PACKETKEY"), QStringLiteral("EXCH_PACKETKEY"), QStringLiteral("EXCH_MARK"));
    FLink.markable = std::move(markable);
    FLink.applySorting = true;
    FLink.rowText = QStringLiteral("Выборка документов по пакету ...");
    FLink.allText = QStringLiteral("Выборка документов по помеченным пакетам ...");
}

void TDocWindowGrids::ReloadPackets(TFmDocBase& window, const std::function<void()>& read) {
    window.DoStatusBarText(QStringLiteral("Выборка пакетов ..."));
    zembo::BusyScope busy;
    CDSList.DisableControls();
    // Also runs when read throws, so the controls and the status text are put back either way.
    struct Restore {
        TFmDocBase& w;
        TDocWindowGrids& g;
        ~Restore() {
            g.CDSList.EnableControls();
            // Enabled before it is focused, because Qt ignores setFocus on a disabled widget.
            g.DBGridList->setEnabled(true);
            g.DBGridList->setFocus();
            w.DoStatusBarText(QString());
        }
    } restore{window, *this};
    // Must come before read, which replaces the records the position refers to.
    DBGridList->SavePosition();
    read();
    DBGridList->RestorePosition();
    DBGridList->SumList().RecalcAll();
    DBGridList->DefaultApplySorting();
    if (CDSList.RecordCount() > 0)
        DBGridList->BookmarkRefresh();
    else
        DBGridList->BookmarkUnCheckAll();
}

namespace {
// Copies the pointers as they are now, so the window's bars must already exist.
void bindBars(TFmDocBase& w) {
    w.FProgressBar = w.ProgressBar;
    w.FProgressBarMain = w.ProgressBarMain;
    w.FStatusBar = w.StatusBar;
}
} // namespace

void BindUnloadWindow(TFmDocBase& w, cds::TClientDataSet* list, uikit::TDBGridEh* listGrid, cds::TClientDataSet* docs,
                      uikit::TDBGridEh* docGrid) {
    w.FListDataSet = list;
    w.FListGrid = listGrid;
    w.FDocDataSet = docs;
    w.FDocGrid = docGrid;
    bindBars(w);
    w.FArhiveFormName = w.ArhiveFormClassName();
}

void BindArchiveWindow(TFmDocBase& w, TDocWindowGrids& g) {
    w.FListDataSet = &g.CDSList;
    w.FListGrid = g.DBGridList;
    // The archive's document grid goes into FArhivGrid; FDocGrid and FDocDataSet are not set here.
    w.FArhivGrid = g.DBGridDoc;
    bindBars(w);
}

// ------------------------------------------------------------------ restore

std::vector<TRestoreJob> RestoreJobs(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField,
                                     QProgressBar* progress, const QString& format, rtl::TDateTime date) {
    // RestoreJobs works in two passes: it groups the marked rows by budget, then writes one XML
    // text per group. With session budget 7 and marked rows of budgets 7, 9, 7 it returns two
    // jobs: one with an empty budgetId and two rows, then one for 9 with a single row.
    struct Row {
        QString id, cls, version, packet;
    };
    std::vector<std::pair<QString, std::vector<Row>>> parts; // by budget, in list order
    const QSet<QString> marked(marks.begin(), marks.end());
    if (progress) progress->setMaximum(docs.RecordCount());
    cds::TField* key = docs.FieldByName(keyField);
    cds::TField* id = docs.FieldByName(QStringLiteral("ID"));
    cds::TField* cls = docs.FieldByName(QStringLiteral("DOCUMENTCLASS_ID"));
    cds::TField* version = docs.FieldByName(QStringLiteral("VERSION"));
    // Lists may lack these two fields, so they are looked up with FindField and tested for null
    // before use.
    cds::TField* budgetField = docs.FindField(QStringLiteral("BUDGET_ID"));
    // the packet each row was read in: the server restores that record only
    cds::TField* packetField = docs.FindField(QStringLiteral("EXCH_PACKET"));
    int walked = 0;
    // Moves the dataset's cursor to the end; a caller that shows the data has to save the position
    // and disable the controls, as RunArchiveRestore does.
    for (docs.First(); !docs.Eof(); docs.Next()) {
        uikit::setProgressShown(progress, ++walked);
        if (!marked.contains(key->AsString())) continue;
        // Rows of the session's budget (and rows that name none) go in the
        // job sent with no budget; each other budget gets a job of its own.
        QString budget = budgetField ? budgetField->AsString() : QString();
        if (budget.isEmpty()) budget = qimlib::Budget_Id;
        auto part = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == budget; });
        if (part == parts.end()) part = parts.insert(parts.end(), {budget, {}});
        part->second.push_back(
            {id->AsString(), cls->AsString(), version->AsString(), packetField ? packetField->AsString() : QString()});
    }
    std::vector<TRestoreJob> jobs;
    for (const auto& [budget, rows] : parts) {
        xmldom::Document doc;
        xmldom::Node root = doc.createElement(QStringLiteral("EXCHARHIV"));
        doc.appendChild(root);
        root.setAttribute(QStringLiteral("action"), QStringLiteral("rest"));
        if (!format.isEmpty()) root.setAttribute(QStringLiteral("EXCH_NAME"), format);
        // A date of 0 means none was given and leaves the attribute out.
        if (date != 0) root.setAttribute(QStringLiteral("EXCH_DATE"), rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), date));
        // the job names its packets by budget and numbers, and its answer
        // names them back
        if (!budget.isEmpty()) root.setAttribute(QStringLiteral("EXCH_BUDGET"), budget);
        // Each packet number is named once for the whole job, in the order met: rows of packets 5,
        // 5 and 8 give 5,8. Each row also carries its own number.
        QStringList packets;
        for (const Row& r : rows)
            if (!r.packet.isEmpty() && !packets.contains(r.packet)) packets.append(r.packet);
        if (!packets.isEmpty()) root.setAttribute(QStringLiteral("EXCH_PACKET"), packets.join(u','));
        for (const Row& r : rows) {
            xmldom::Node row = doc.createElement(QStringLiteral("ROW"));
            row.setAttribute(QStringLiteral("EXCH_DOCUMENTREF"), r.id);
            row.setAttribute(QStringLiteral("EXCH_CLASSREF"), r.cls);
            row.setAttribute(QStringLiteral("VERSION"), r.version);
            if (!r.packet.isEmpty()) row.setAttribute(QStringLiteral("EXCH_PACKET"), r.packet);
            root.appendChild(row);
        }
        // rows of the session's budget (and rows that name none) go in the job sent with no budget
        jobs.push_back({budget == qimlib::Budget_Id ? QString() : budget, root.xml()});
    }
    return jobs;
}

QString RestoreJob(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField,
                   QProgressBar* progress, const QString& format, rtl::TDateTime date) {
    QStringList texts;
    // The two-argument form of arg fills both places in one pass, so a percent sign and digit
    // inside the budget text is not mistaken for a place to fill.
    for (const TRestoreJob& j : RestoreJobs(docs, marks, keyField, progress, format, date))
        texts.append(j.budgetId.isEmpty() ? j.job : QStringLiteral("%1|%2").arg(j.budgetId, j.job));
    return texts.join(u'\n');
}

// Walks by record number and leaves the cursor alone. Each class is asked about once, and the
// first with access mode 0 throws, naming that class. A row without a class counts as class 0 and
// is asked about too.
void CheckRestoreRights(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField) {
    const QSet<QString> marked(marks.begin(), marks.end());
    cds::TField* key = docs.FieldByName(keyField);
    std::vector<int64_t> classes; // in list order, each once: the same jobs on every run
    for (int row = 0; row < docs.RecordCount(); ++row) {
        const uint32_t rec = docs.RecordOfRow(row);
        if (!marked.contains(key->ValueOfRecord(rec).ToString())) continue;
        const int64_t c = RecordInt(docs, "DOCUMENTCLASS_ID", rec);
        if (std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
    }
    for (int64_t c : classes)
        if (qimlib::DocumentAccessMode(int(c)) == 0)
            throw rtl::Exception(QStringLiteral("У вас нет прав для работы с документами класса %1; восстановление "
                                                "отменено.")
                                     .arg(c));
}

bool RunArchiveRestore(TFmDocBase& w, cds::TClientDataSet& docs, uikit::TDBGridEh& docGrid, uikit::TDBGridEh& listGrid,
                       const QString& keyField) {
    // Both questions answer true to stop the restore, and nothing has been changed by this
    // function at that point.
    if (w.MessageBoxRestore()) return false;
    if (w.CheckDateTimeFile()) return false;
    // Stands before the application and the controls are disabled, so a refusal can leave at once
    // with nothing to undo.
    CheckRestoreRights(docs, docGrid.Bookmark(), keyField);
    w.DoStatusBarText(QStringLiteral("Подготовка к Восстановлению ..."));
    zembo::SetAppDisable();
    docs.DisableControls();
    docGrid.SavePosition();
    // Shared by both error ways and the normal end. It runs before the window is read again, so
    // the refresh finds the controls enabled and the position already restored.
    const auto cleanUp = [&] {
        if (w.ProgressBar) w.ProgressBar->setValue(0);
        docGrid.RestorePosition();
        docs.EnableControls();
        w.DoStatusBarText(QString());
    };
    try {
        const std::vector<TRestoreJob> jobs =
            RestoreJobs(docs, docGrid.Bookmark(), keyField, w.ProgressBar, w.FFormatId, w.WindowDate());
        w.DoStatusBarText(QStringLiteral("Восстановление документов из архива..."));
        zembo::QimExchangeLog(QStringLiteral("Восстановление документов из архива"));
        // Jobs go out one after another, one per budget. If the second fails, the first has
        // already been carried out, which is why the list is read again after an error as well.
        for (const TRestoreJob& j : jobs) qimlib::ExecXML(j.job, j.budgetId);
        listGrid.BookmarkUnCheckAll();
    } catch (const qimlib::EQimUnknownOutcome& e) {
        // the server may have restored: the list read again shows what it did
        cleanUp();
        listGrid.BookmarkUnCheckAll();
        // An error of the refresh is dropped here so that it does not take the place of the
        // restore's own error.
        try {
            w.aRefreshExecute(nullptr);
        } catch (...) {}
        zembo::SetAppEnable();
        // Thrown as the same type, so a caller can still tell an unknown outcome from a plain
        // failure.
        throw qimlib::EQimUnknownOutcome(e.Message() + QStringLiteral(" Список архива прочитан заново: он показывает, "
                                                                      "какие документы восстановлены."));
    } catch (...) {
        // Unlike the unknown outcome above, this way does not clear the packet marks.
        cleanUp();
        try {
            w.aRefreshExecute(nullptr);
        } catch (...) {}
        zembo::SetAppEnable();
        // Passes on the restore's error: the inner handler has finished, so the outer exception is
        // the current one again.
        throw;
    }
    cleanUp();
    // After a successful restore a refresh error is not hidden. It reaches the caller once the
    // application is enabled again, although the documents have been restored.
    try {
        w.aRefreshExecute(nullptr);
    } catch (...) {
        zembo::SetAppEnable();
        throw;
    }
    zembo::SetAppEnable();
    return true;
}

void JumpToUnloadWindow(TFmDocBase& archive, const QString& unloadName, const QString& clearGrid) {
    // qobject_cast gives null both for a window that was not found and for a form of another type.
    auto* unload = qobject_cast<TFmDocBase*>(qimexch::FindForm(unloadName));
    // A missing window is created only if the archive window asks for it; its class name is the
    // form name with T in front.
    if (archive.FGoToUnloadAfterRestore && !unload)
        unload = qobject_cast<TFmDocBase*>(
            qimexch::CreateWindowByClass(QStringLiteral("T") + unloadName, archive.parentWidget()));
    if (!unload) return;
    // Must be read before show, after which it would no longer tell an open window from a hidden
    // one.
    const bool wasShowing = unload->isVisible();
    unload->show();
    // A window that was already showing is read again, since its contents predate this call. One
    // that was hidden is read again only if its format differs from the archive's.
    const bool refresh = wasShowing || unload->ComboBox->currentText() != archive.ComboBox->currentText();
    // Finds the grid by object name and falls back to the window's list grid. Marks are cleared
    // before the refresh, so old ones do not go into it.
    if (auto* grid = unload->findChild<uikit::TDBGridEh*>(clearGrid))
        grid->BookmarkUnCheckAll();
    else if (unload->FListGrid)
        unload->FListGrid->BookmarkUnCheckAll();
    unload->ComboBox->setToolTip(archive.ComboBox->toolTip());
    if (refresh) unload->aRefreshExecute(nullptr);
}

// ---------------------------------------------------------------- enabling

namespace {
// Without a filter any mark is enough and no rows are walked. With one, a mark may belong to a
// hidden document, so the visible rows are searched: marks A and B with only C showing give false.
bool anyVisibleMark(uikit::TDBGridEh& grid, cds::TClientDataSet* data) {
    const QStringList& marks = grid.Bookmark();
    if (marks.isEmpty()) return false;
    if (!data || !data->Filtered()) return true;
    const QSet<QString> marked(marks.begin(), marks.end());
    cds::TField* key = data->FieldByName(grid.FieldKey);
    for (int row = 0; row < data->RecordCount(); ++row)
        if (marked.contains(key->ValueOfRecord(data->RecordOfRow(row)).ToString())) return true;
    return false;
}
} // namespace

void EnableDocGrids(TFmDocBase& w, std::initializer_list<uikit::TDBGridEh*> grids, uikit::TDBGridEh* marked) {
    const bool idle = zembo::AppEnable && !brisca::fsScript()->Running();
    for (uikit::TDBGridEh* g : grids)
        if (g) g->setEnabled(idle);
    // The tests run left to right, so marks are not searched while the application is busy, and a
    // null grid just disables the action.
    w.aExecute->setEnabled(idle && marked && anyVisibleMark(*marked, marked->DataSet()));
    w.ButtonExecute->setEnabled(w.aExecute->isEnabled());
}

// ---------------------------------------------------------------- profiles

namespace {
const QString kEmptyProfile = QStringLiteral("Пустой профиль");
}

TAccountProfiles::TAccountProfiles(QWidget* owner, QComboBox* combo, QToolButton* save, QToolButton* remove,
                                   QLineEdit* accounts)
    : FOwner(owner), FCombo(combo), FSave(save), FDelete(remove), FAccounts(accounts) {
    // Item 0 is the empty profile and has no entry in Profiles, so combo item i belongs to
    // Profiles[i - 1]. Every method relies on this shift, and the two lists must change together.
    FCombo->addItem(kEmptyProfile);
    // These connections end with the owner widget, not with this object, so this object must live
    // as long as the owner can send clicks.
    QObject::connect(FSave, &QToolButton::clicked, FOwner, [this] { Save(); });
    QObject::connect(FDelete, &QToolButton::clicked, FOwner, [this] { Delete(); });
    // activated is sent for a user's choice, not for setCurrentIndex, so code that sets the index
    // has to call Change itself where the accounts must follow.
    QObject::connect(FCombo, &QComboBox::activated, FOwner, [this] { Change(); });
}

void TAccountProfiles::Read() {
    registry::TRegistry reg;
    // Key must be set before this call. If it cannot be opened, the combo keeps the items it has.
    if (reg.OpenKeyReadOnly(Key)) {
        rtl::TStringList names;
        names.SetCommaText(reg.ReadString(QStringLiteral("ProfileName")));
        FCombo->clear();
        for (int i = 0; i < names.Count(); ++i) FCombo->addItem(names[i]);
        Profiles.SetCommaText(reg.ReadString(QStringLiteral("ProfileList")));
        const int index = reg.ValueExists(QStringLiteral("ProfilesItemIndex"))
                              ? reg.ReadInteger(QStringLiteral("ProfilesItemIndex"))
                              : 0;
        FCombo->setCurrentIndex(index);
        // The accounts saved on their own belong to the empty profile; a named profile takes its
        // accounts from its entry in Profiles.
        if (index == 0) {
            FAccounts->setToolTip(reg.ReadString(QStringLiteral("edOrgAccountHint")));
            FAccounts->setText(reg.ReadString(QStringLiteral("edOrgAccountText")));
        }
    }
    // An empty name list leaves no items, and a saved index beyond the list leaves none selected;
    // both cases fall back to item 0.
    if (FCombo->count() == 0) FCombo->addItem(kEmptyProfile);
    if (FCombo->currentIndex() < 0) FCombo->setCurrentIndex(0);
    // Not called for item 0, because Change would blank the accounts just read.
    if (FCombo->currentIndex() > 0) Change();
}

void TAccountProfiles::Write() {
    registry::TRegistry reg;
    if (!reg.OpenKey(Key, true)) return;
    rtl::TStringList names;
    for (int i = 0; i < FCombo->count(); ++i) names.Add(FCombo->itemText(i));
    reg.WriteString(QStringLiteral("ProfileName"), names.CommaText());
    reg.WriteString(QStringLiteral("ProfileList"), Profiles.CommaText());
    reg.WriteInteger(QStringLiteral("ProfilesItemIndex"), FCombo->currentIndex());
    // Written whichever profile is chosen, but Read uses these two values only when the saved
    // index is 0.
    reg.WriteString(QStringLiteral("edOrgAccountHint"), FAccounts->toolTip());
    reg.WriteString(QStringLiteral("edOrgAccountText"), FAccounts->text());
    reg.Flush();
}

void TAccountProfiles::Change() {
    const int i = FCombo->currentIndex();
    // Guards against a name without an entry; like the empty profile, it clears both hint and
    // text.
    if (i > 0 && i - 1 < Profiles.Count()) {
        const QString entry = Profiles[i - 1];
        // An entry is split at its first equals sign: 12,15=Main gives the hint 12,15 and the text
        // Main. Later equals signs stay in the text, and an entry without one is all hint.
        const int eq = entry.indexOf(u'=');
        FAccounts->setToolTip(eq < 0 ? entry : entry.left(eq));
        FAccounts->setText(eq < 0 ? QString() : entry.mid(eq + 1));
    } else {
        FAccounts->setToolTip(QString());
        FAccounts->setText(QString());
    }
    if (OnChange) OnChange();
}

void TAccountProfiles::Save() {
    const int chosen = FCombo->currentIndex();
    QString name = chosen <= 0 ? QStringLiteral("Новый профиль") : FCombo->currentText();
    const QString title =
        chosen <= 0 ? QStringLiteral("Добавление профиля") : QStringLiteral("Изменение (добавление) профиля");
    // inputQuery changes name in place. Trimming serves only to reject a blank answer; the name is
    // stored as typed.
    if (!uikit::dialogs().inputQuery(FOwner, title, QString(), name) || name.trimmed().isEmpty()) return;
    const QString entry = FAccounts->toolTip() + u'=' + FAccounts->text();
    // The position decides the case: above 0 updates that profile, 0 is the empty profile and is
    // refused, and -1 means a new name.
    const int existing = FCombo->findText(name, Qt::MatchExactly);
    if (existing > 0) {
        // A name that exists already updates that profile's own entry.
        Profiles.SetStrings(existing - 1, entry);
        FCombo->setCurrentIndex(existing);
    } else if (existing == 0) {
        return; // the empty profile keeps no accounts
    } else {
        // Name and entry are both added at the end, which keeps the shift by one: with items 0 to
        // 2 and two entries, the new name becomes item 3 and its entry index 2.
        FCombo->addItem(name);
        Profiles.Add(entry);
        FCombo->setCurrentIndex(FCombo->count() - 1);
    }
}

void TAccountProfiles::Delete() {
    const int chosen = FCombo->currentIndex();
    if (chosen <= 0) return;
    // The entry is removed only if there is one, while the combo item goes in any case.
    if (chosen - 1 < Profiles.Count()) Profiles.Delete(chosen - 1);
    FCombo->removeItem(chosen);
    FCombo->setCurrentIndex(0);
    // Needed because setCurrentIndex does not send activated; it clears the deleted profile's
    // accounts and reports the change.
    Change();
}

// Works from the current choice and text, so it has to be called again after either changes.
// Deleting needs a named profile, and saving needs some account text.
void TAccountProfiles::Enable(bool on) {
    FCombo->setEnabled(on);
    FDelete->setEnabled(on && FCombo->currentIndex() > 0);
    FSave->setEnabled(on && !FAccounts->text().isEmpty());
}

// The widgets are children of group, which deletes them, so the pointers handed back through the
// reference parameters are not the caller's to free.
void AddProfileRow(QWidget* group, QGridLayout* layout, QComboBox*& profiles, QToolButton*& save,
                   QToolButton*& remove) {
    layout->addWidget(new QLabel(QStringLiteral("Профиль:"), group), 0, 0);
    profiles = new QComboBox(group);
    profiles->setObjectName(QStringLiteral("cmbProfiles"));
    layout->addWidget(profiles, 0, 1);
    save = new QToolButton(group);
    save->setObjectName(QStringLiteral("spbProfileSave"));
    save->setText(QStringLiteral("Сохранить"));
    remove = new QToolButton(group);
    remove->setObjectName(QStringLiteral("spbProfileDelete"));
    remove->setText(QStringLiteral("Удалить"));
    layout->addWidget(save, 0, 2);
    layout->addWidget(remove, 0, 3);
}

} // namespace exchange

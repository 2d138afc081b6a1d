/*
 * Cuts the grouping rows of marked documents into portions, builds one packet document from each
 * and hands it to the script. DoPortions drives this: it has DoPacketPrepare fetch a finished
 * portion, keeps that packet pending and sends the one before it through DoPacketSend, so fetching
 * runs one packet ahead of the script. A derived type supplies the fetch, the recheck and the
 * rows, and the checks on server answers throw before a wrong row can go out. The current packet
 * number and the counts of documents left and gone live in the run and carry over from packet to
 * packet. RunWindowUnload binds such a run to a window and reports its counts once the window is
 * restored.
 */
#include "exchange/engine/Un_UnloadRun.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Fm_Custom.h"
#include "exchange/engine/Un_EngineCommon.h"
#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_DebugInfo.h"
#include "rtl/FileWrite.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "scripthost/Fm_Compiler.h"
#include "support/Un_Tools.h"
#include "uikit/DBGridEh.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/Screen.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>

#include <algorithm>

namespace exchange {

namespace {

QString flag(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace

// Collects the element children first and returns them as a list, so a caller may move or remove
// the rows while going through it; stepping by nextSibling would lose its place once a row is
// moved. A null root gives an empty list.
std::vector<xmldom::Node> ElementRows(const xmldom::Node& root) {
    std::vector<xmldom::Node> rows;
    if (!root) return rows;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) rows.push_back(c);
    return rows;
}

QString RowAttr(const xmldom::Node& row, const QString& name) {
    const QString v = row.getAttribute(name);
    return v.isNull() ? QString() : v;
}

// ------------------------------------------------------------ grouping rows

void TGroupRows::Append(const xmldom::Node& root) {
    // May be called once per reply: rows, cells and texts are added behind those already held, and
    // the column names are shared by all replies. A row A="12" B="x" put into an empty object
    // gives the text "12x", the cells {0,2,0} and {2,1,1} and the row {0,2}.
    if (!root) return;
    for (xmldom::Node r = root.firstChild(); r; r = r.nextSibling()) {
        if (r.nodeType() != xmldom::NODE_ELEMENT) continue;
        // The row notes where its cells will begin before any is added; the cells of one row must
        // stay adjacent, because view() reads them as one range.
        Row row{quint32(m_cells.size()), 0};
        const xmldom::NamedNodeMap attrs = r.attributes();
        for (int i = 0; i < attrs.length(); ++i) {
            const xmldom::Node a = attrs.item(i);
            const QString name = a.nodeName();
            int c = column(name);
            // A name met for the first time gets the next column number, so rows with different
            // attributes can stand side by side and a cell holds a number in place of a name.
            if (c < 0) {
                c = int(m_names.size());
                m_names.append(name);
            }
            const QString value = a.text();
            // The start is the text's length before the value is appended, so this line has to
            // come before the append.
            m_cells.push_back({quint32(m_text.size()), quint32(value.size()), quint32(c)});
            m_text += value;
            ++row.Cells;
        }
        m_rows.push_back(row);
    }
}

// Exact, case-sensitive match; -1 for a name no row has carried, which view() answers with a null
// view.
int TGroupRows::column(const QString& name) const { return int(m_names.indexOf(name)); }

// Scans the cells of the one row for the column. A null view means the row lacks the attribute,
// while an empty value gives an empty view that is not null; Has() rests on that difference. The
// view points into m_text, so it must not be kept across an Append or a Squeeze.
QStringView TGroupRows::view(int row, int column) const {
    if (column < 0) return {};
    const Row& r = m_rows[size_t(row)];
    for (quint32 i = r.FirstCell; i < r.FirstCell + r.Cells; ++i) {
        const Cell& c = m_cells[i];
        if (int(c.Column) == column)
            return c.Length ? QStringView(m_text.constData() + c.Start, qsizetype(c.Length)) : QStringView(u"");
    }
    return {};
}

QString TGroupRows::Value(int row, const QString& name) const {
    const QStringView v = view(row, column(name));
    return v.isNull() ? QString() : v.toString();
}

bool TGroupRows::Has(int row, const QString& name) const { return !view(row, column(name)).isNull(); }

namespace {
// Texts by code point: UTF-16 orders the code units of a surrogate pair
// (the code points past U+FFFF) before U+E000..U+FFFF; moved past them, the
// order is that of the code points, as UTF-8 bytes compare.
int compareCodePoints(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y) continue;
        // Only when both units are at or above 0xD800 can their order be wrong; otherwise the
        // plain comparison holds. Example: U+1F600 begins with 0xD83D and becomes 0xF83D, U+FF21
        // becomes 0xF721, so U+FF21 now sorts first, as its lower code point demands.
        if (x >= 0xD800 && y >= 0xD800) {
            const auto lift = [](char16_t u) { return char16_t(u >= 0xE000 ? u - 0x800 : u + 0x2000); };
            x = lift(x);
            y = lift(y);
        }
        return x < y ? -1 : 1;
    }
    // Equal up to the shorter length: the shorter text sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}
} // namespace

// Sorts row numbers first and moves the rows afterwards, because view() finds a row by its place
// in m_rows and that must not change while the sort compares. Cells and texts stay where they are;
// only the small Row entries are rearranged.
void TGroupRows::Sort(const QStringList& keys) {
    if (keys.isEmpty() || m_rows.size() < 2) return;
    std::vector<int> columns;
    // Names are looked up once here and not at each comparison. A key no row carries becomes -1,
    // makes all rows equal on that key and so leaves the order to the other keys.
    for (const QString& k : keys) columns.push_back(column(k));
    std::vector<int> order(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        for (int c : columns) {
            const int r = compareCodePoints(view(a, c), view(b, c));
            if (r != 0) return r < 0;
        }
        // Rows equal on every key must compare as "not less" in both directions; the stable sort
        // then keeps them in the order they arrived.
        return false;
    });
    std::vector<Row> sorted;
    sorted.reserve(m_rows.size());
    for (int i : order) sorted.push_back(m_rows[size_t(i)]);
    m_rows = std::move(sorted);
}

void TGroupRows::Expect(int rows) {
    const size_t have = m_rows.size();
    // Without a first batch there is no average to reckon from, and a total already reached needs
    // no room.
    if (!have || size_t(rows) <= have) return;
    // Example: 1,000 rows with 10,000 cells held and 4,000 rows expected give a factor of 4.24, so
    // room for about 42,400 cells plus 64. A low estimate costs one more growth, not a failure.
    const double grow = double(rows) / double(have) * 1.06;
    m_rows.reserve(size_t(rows));
    m_cells.reserve(size_t(double(m_cells.size()) * grow) + 64);
    m_text.reserve(qsizetype(double(m_text.size()) * grow) + 1024);
}

void TGroupRows::Squeeze() {
    // Each buffer is judged on its own. With room for 800 the limit is 100: 690 used leaves 110
    // spare and is shrunk, 710 used leaves 90 and is kept.
    const auto loose = [](size_t used, size_t room) { return room - used > room / 8; };
    if (loose(size_t(m_text.size()), size_t(m_text.capacity()))) m_text.squeeze();
    if (loose(m_cells.size(), m_cells.capacity())) m_cells.shrink_to_fit();
    if (loose(m_rows.size(), m_rows.capacity())) m_rows.shrink_to_fit();
}

QString GoneDocumentsText(int notUnloaded, int gone) {
    return QStringLiteral("Не выгружено помеченных документов: %1, из них не найдены на сервере (удалены после "
                          "чтения списка): %2")
        .arg(notUnloaded)
        .arg(gone);
}

QStringList VisibleMarks(uikit::TDBGridEh& grid, cds::TClientDataSet& data) {
    const QStringList& marks = grid.Bookmark();
    // Without an open dataset or its key field the shown rows cannot be told apart, so all marks
    // are returned below.
    cds::TField* key = data.Active() ? data.FindField(grid.FieldKey) : nullptr;
    // Without a client filter every marked row shows.
    if (marks.isEmpty() || !data.Filtered() || !key) return marks;
    // A set, since each shown row is looked up in it; walking the mark list per row would take
    // time proportional to rows times marks.
    const QSet<QString> marked(marks.begin(), marks.end());
    QStringList out;
    for (int row = 0; row < data.RecordCount(); ++row) {
        const QString k = key->ValueOfRecord(data.RecordOfRow(row)).ToString();
        if (marked.contains(k)) out.append(k);
    }
    return out;
}

// Reads the text character by character, then checks every item before returning any. "P.Doc_Date,
// Id" gives P.Doc_Date and Id when P is among the aliases; an empty text gives an empty list and
// no error.
QStringList SplitSortOrder(const QString& sortOrder, const QStringList& aliases, const QString& hint) {
    QStringList items;
    QString cur;
    bool quoted = false;
    const auto flush = [&] {
        // Blank pieces are dropped, so the comma and the blank in "A, B" do not produce an empty
        // item between them.
        if (!cur.trimmed().isEmpty()) items.append(cur.trimmed());
        cur.clear();
    };
    for (QChar c : sortOrder) {
        // The quote itself is not kept; it only switches whether commas and blanks separate. An
        // item that keeps an inner blank this way still fails the column pattern below.
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == u',' || c.isSpace())) {
            flush();
            continue;
        }
        cur += c;
    }
    // The last item has no separator behind it and would be lost without this call.
    flush();
    // Each item becomes a column of the grouping statement: only plain column
    // names of the statement's tables are taken.
    const QRegularExpression column(QStringLiteral("^(?:(%1)\\.)?[A-Z_][A-Z0-9_]*$").arg(aliases.join(u'|')),
                                    QRegularExpression::CaseInsensitiveOption);
    // Words of the query language are no column names ("P.Budget_Id Desc").
    static const QSet<QString> keywords{
        QStringLiteral("ASC"),    QStringLiteral("DESC"),    QStringLiteral("SELECT"), QStringLiteral("FROM"),
        QStringLiteral("WHERE"),  QStringLiteral("ORDER"),   QStringLiteral("BY"),     QStringLiteral("GROUP"),
        QStringLiteral("HAVING"), QStringLiteral("UNION"),   QStringLiteral("AND"),    QStringLiteral("OR"),
        QStringLiteral("NOT"),    QStringLiteral("NULL"),    QStringLiteral("NULLS"),  QStringLiteral("FIRST"),
        QStringLiteral("LAST"),   QStringLiteral("COLLATE"), QStringLiteral("LIMIT"),  QStringLiteral("JOIN"),
        QStringLiteral("ON"),     QStringLiteral("AS"),      QStringLiteral("CASE"),   QStringLiteral("WHEN"),
        QStringLiteral("THEN"),   QStringLiteral("ELSE"),    QStringLiteral("END"),    QStringLiteral("IN"),
        QStringLiteral("IS"),     QStringLiteral("LIKE"),    QStringLiteral("INTO"),   QStringLiteral("VALUES")};
    // The pattern alone would let a bare "Desc" through as a column name, hence the second test;
    // it compares in upper case, so the spelling does not matter.
    for (const QString& item : items)
        if (!column.match(item).hasMatch() || keywords.contains(item.toUpper()))
            throw rtl::Exception(QStringLiteral("Недопустимое значение параметра <Порядок сортировки записей> = %1\r\n"
                                                "Ожидаются %2 через запятую; не допускается: %3")
                                     .arg(sortOrder, hint, item));
    return items;
}

// ------------------------------------------------------------------ run

TUnloadRun::TUnloadRun(const TUnloadSource& source, TUnloadHooks hooks) : S(source), H(std::move(hooks)) {
    // The window's number stands until Allocate replaces it with one drawn for the packet.
    FPacketNo = S.PacketNo;
}

void TUnloadRun::Status(const QString& text) const {
    if (H.Status) H.Status(text);
}

void TUnloadRun::Pump() const {
    if (H.Pump) H.Pump();
}

void TUnloadRun::StepMain() {
    // The position counts on across the packets of a run; DoPortions sets it back to zero at the
    // start.
    if (H.ProgressMain) H.ProgressMain(++FRowProgress);
}

// Throws when a switched-on grouping has no attribute in the row, since the walk would then see
// the same empty value in every row and not cut. Presence is what counts: an attribute with an
// empty value passes.
void TUnloadRun::DoCheckGroupSort(const TGroupRow& row, const std::vector<TUnloadGrouping>& groupings) const {
    Status(QStringLiteral("Проверка правильности группировок с сортировками ..."));
    for (const TUnloadGrouping& g : groupings)
        if (g.On && !row.Has(g.Attribute))
            throw rtl::Exception(QStringLiteral("Включена группировка по ") + g.Word +
                                 QStringLiteral(", а в сортировке это не указано, обратитесь к разработчику формата"));
}

// Walks the rows once, filling a portion and sending it when a cut is due. With groupings on the
// budget and rows of budgets A, A, B, the change to B fetches packet 1 and holds it; after the
// loop packet 2 is fetched, packet 1 goes out as not the last, and packet 2 follows as the last.
// False means that the script refused a packet.
bool TUnloadRun::DoPortions(const TGroupRows& rows, std::vector<TUnloadGrouping> cuts, bool regional) {
    Status(QStringLiteral("Подготовка к формированию порции ..."));
    vPacketFromSession = 0;
    FRowProgress = 0;
    std::vector<TGroupRow> portion;
    // The remembered values start empty, so the first row usually counts as a change; the portion
    // is still empty then and nothing is sent.
    std::vector<QString> last(cuts.size());
    int placed = 0;
    // taken is the number of documents the run means to send, placed the number already dealt
    // with: sent, recorded or found gone. Their difference is what DocumentsLeft reports.
    int taken = 0;
    for (int i = 0; i < rows.Count(); ++i)
        if (Takes({&rows, i})) ++taken;
    // A packet is handed over once the documents of the next portion are
    // fetched: only then is it known whether it is the last one with
    // documents (a portion whose documents were all deleted meanwhile is not
    // sent), and only the last one the run delivers carries PACKETLAST.
    std::unique_ptr<TPacket> pending;
    // Hands over the pending packet, if there is one, and books its documents. False stops the
    // whole walk.
    const auto hand = [&](bool isLast) {
        if (!pending) return true;
        const std::unique_ptr<TPacket> p = std::move(pending);
        // Its documents were fetched while the packet before it was handed
        // over: those deleted since are left out and said, the run goes on.
        // A packet left with none is not handed over; when it was the last,
        // the run ends with no packet flagged (the packet before it already
        // went).
        const int gone = DoPacketRecheck(*p);
        FDocumentsGone += gone;
        // Marked less Absent is what was actually fetched. With 10 marked, 2 absent and 8 gone
        // since, nothing remains to send, and all 10 count as placed so that they are not reported
        // as left.
        if (gone >= p->Marked - p->Absent) {
            placed += p->Marked;
            return true;
        }
        if (DoPacketSend(*p, isLast)) {
            placed += p->Marked;
            return true;
        }
        if (FLastPacketRecorded) placed += p->Marked; // recorded, then refused: the archive holds it
        // Set after placed is brought up to date. With 30 taken and 10 placed, 20 are left, among
        // them the documents of the refused packet if it was not recorded.
        FDocumentsLeft = taken - placed;
        FPacketRefused = true;
        return false;
    };
    // Turns the current portion into the new pending packet. The fetch comes before the hand-over
    // because its result decides whether the older packet can still be the last.
    const auto send = [&] {
        // Read now, as DoPacketPrepare empties the portion whatever its outcome.
        const int marked = int(portion.size());
        std::unique_ptr<TPacket> next = DoPacketPrepare(portion);
        if (!next) {
            placed += marked; // every document gone: said, not left
            return true;
        }
        if (!hand(false)) return false;
        pending = std::move(next);
        return true;
    };
    bool stopped = false;
    for (int i = 0; i < rows.Count(); ++i) {
        // The session ends: the packet under way goes out as the last one,
        // the documents not yet in a packet stay as they are.
        if (zembo::StopAfterPacket) {
            stopped = true;
            break;
        }
        const TGroupRow row{&rows, i};
        for (size_t g = 0; g < cuts.size(); ++g) {
            if (!cuts[g].On) continue;
            const QString v = row.Attr(cuts[g].Attribute);
            if (v == last[g]) continue;
            // The loop goes on after a cut so that every grouping remembers this row's value. If
            // two groupings change in one row, the first sends and the second finds the portion
            // empty; a value left stale would force another cut at the next row.
            last[g] = v;
            if (!portion.empty() && !send()) return false;
        }
        if (regional && row.Attr(QStringLiteral("REGION")) == QLatin1String("1")) {
            // Switched off at the first such row even when the portion is empty and nothing is
            // sent, so this cut happens at most once per run.
            regional = false;
            if (!portion.empty() && !send()) return false;
        }
        // Tested before the row is added, so a full portion goes out when another row follows it.
        // With a limit of 2, five taken rows give portions of 2, 2 and 1, the last sent after the
        // loop. Zero means no limit.
        if (S.DocLimit != 0 && i != 0 && int(portion.size()) == S.DocLimit && !send()) return false;
        if (Takes(row)) portion.push_back(row);
    }
    if (!stopped && !portion.empty() && !send()) return false;
    // If the final portion turned out to have no documents left, the packet before it is still
    // pending and goes out here with the last flag.
    if (!hand(true)) return false;
    // Reckoned after the hand-over, so that the documents of the packet just sent are not counted
    // as left.
    if (stopped) FDocumentsLeft = taken - placed;
    return true;
}

void TPacket::TakeRows(xmldom::Document reply) {
    // Created by the reply document, because a node belongs to the document that made it and the
    // rows are to stay in theirs.
    xmldom::Node root = reply.createElement(Root.nodeName());
    const xmldom::NamedNodeMap attrs = Root.attributes();
    for (int i = 0; i < attrs.length(); ++i) {
        const QString name = attrs.item(i).nodeName();
        root.setAttribute(name, Root.getAttribute(name));
    }
    // Rows move within their own document: nothing is copied.
    for (const xmldom::Node& row : ElementRows(reply.documentElement())) root.appendChild(row);
    while (xmldom::Node c = reply.firstChild()) reply.removeChild(c);
    // Appended after the document has been emptied: a document can have only one root element.
    reply.appendChild(root);
    Doc = std::move(reply);
    // Doc and Root change together; a handle to the former root taken earlier no longer leads to
    // the packet.
    Root = root;
}

// Builds the packet with its root attributes and has the type fetch the documents. EXCH_PACKET and
// PACKETLAST are provisional here, because number and position are settled only at the hand-over;
// DoPacketSend writes them again.
std::unique_ptr<TPacket> TUnloadRun::DoPacketPrepare(std::vector<TGroupRow>& portion) {
    auto p = std::make_unique<TPacket>();
    p->Root = p->Doc.createElement(QStringLiteral("EXCHQUERY"));
    p->Doc.appendChild(p->Root);
    xmldom::Node& root = p->Root; // the rows may move the packet to another document
    // Raised first, as two attributes below depend on it, and taken back if no document comes, so
    // the numbering within the session has no gap from an empty fetch.
    ++vPacketFromSession;
    Status(QStringLiteral("Выбор порции документов из базы ..."));
    // Empties the caller's portion on every way out, an exception included, so the next portion
    // starts without the rows of this one.
    struct Clear {
        std::vector<TGroupRow>& p;
        ~Clear() { p.clear(); }
    } clearPortion{portion};

    root.setAttribute(QStringLiteral("TESTED"), flag(S.Tested));
    root.setAttribute(QStringLiteral("EXCH_NAME"), S.FormatId);
    root.setAttribute(QStringLiteral("EXCH_DATE"), rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), S.Date));
    root.setAttribute(QStringLiteral("EXCH_PACKET"), QString::number(FPacketNo));
    root.setAttribute(QStringLiteral("INI_FILE"), S.IniFile);
    root.setAttribute(QStringLiteral("CONFIG"), S.Config);
    root.setAttribute(QStringLiteral("PATH_OUTPUT"), S.OutDir);
    root.setAttribute(QStringLiteral("PATH_TEMP"), S.TempDir);
    root.setAttribute(QStringLiteral("DATE"), rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), S.Date));
    root.setAttribute(QStringLiteral("DATETIMESESSION"), PacketDateTimeText(S.SessionStart));
    root.setAttribute(QStringLiteral("PACKETFROMSESSION"), QString::number(vPacketFromSession));
    root.setAttribute(QStringLiteral("PACKETFIRST"), flag(vPacketFromSession == 1));
    root.setAttribute(QStringLiteral("PACKETLAST"), flag(false)); // set when it is handed over
    if (CarriesAuthorCheck()) root.setAttribute(QStringLiteral("CHECK_AUTHOR_ID"), flag(S.CheckAuthorId));
    p->Marked = int(portion.size());
    const int fetched = portion.empty() ? 0 : DoPacketFetch(portion, *p);
    // Documents deleted after the list was read come back without rows: a
    // packet left with none is neither numbered nor handed to the script.
    p->Absent = std::max(0, p->Marked - fetched);
    FDocumentsGone += p->Absent;
    if (fetched == 0 && p->Marked > 0) {
        --vPacketFromSession;
        return nullptr;
    }
    return p;
}

bool TUnloadRun::DoPacketSend(TPacket& p, bool last) {
    // Cleared for each packet before DoPacketRows runs and read after it, so AMOUNT does not
    // include the packet before.
    vPacketAmount = rtl::Currency();
    // Comes first because it draws the numbers and completes the rows: FPacketNo and the row count
    // used below are final only afterwards.
    DoPacketRows(p);
    xmldom::Node& root = p.Root;
    int count = 0;
    for (xmldom::Node c = root.firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) ++count;
    root.setAttribute(QStringLiteral("PACKETLAST"), flag(last));
    root.setAttribute(QStringLiteral("COUNT"), QString::number(count));
    root.setAttribute(QStringLiteral("AMOUNT"), PacketAmountText(vPacketAmount));
    root.setAttribute(QStringLiteral("EXCH_PACKET"), QString::number(FPacketNo));

    bool recorded = false;
    // Cleared before the call, so an exception from the script does not leave the answer of the
    // previous packet standing.
    FLastPacketRecorded = false;
    // Without a script hook the packet counts as refused.
    const bool accepted = H.RunScript ? H.RunScript(p.Doc, FPacketNo, recorded) : false;
    FLastPacketRecorded = recorded;
    // Both are required: a packet recorded but then refused is counted as placed by DoPortions,
    // yet does not appear among the new packets.
    if (accepted && recorded) FNewPackets.append(QString::number(FPacketNo));
    return accepted;
}

void TakeAskedRow(const QSet<QString>& asked, QSet<QString>& seen, const QString& id, const TAskedRowWords& words) {
    // With 5 and 7 asked for, a second row 5 is refused as a duplicate and a row 9 as not asked
    // for. Ids that are missing from the answer raise nothing here; the caller sees them as absent
    // from seen.
    if (!asked.contains(id) || seen.contains(id))
        throw rtl::Exception(QStringLiteral("Ответ сервера на запрос %1 не является его результатом: "
                                            "%2 %3 %4. Пакет не выгружен.")
                                 .arg(QString::fromUtf16(words.query), QString::fromUtf16(words.row), id,
                                      QString::fromUtf16(asked.contains(id) ? words.twice : words.notAsked)));
    seen.insert(id);
}

void CheckOwnRows(const std::vector<xmldom::Node>& rows, const QString& owner, const QString& id,
                  const QString& what, const QString& key) {
    // Throws at the first row that fails, testing owner, missing key and repeated key in that
    // order.
    QSet<QString> seen;
    for (const xmldom::Node& row : rows) {
        // With no owner field the row is taken to belong to id, so the comparison below passes and
        // only the key is tested.
        const QString of = owner.isEmpty() ? id : RowAttr(row, owner);
        // a row is known by its key alone: two rows that read alike (a sum
        // of two groups whose texts differ only by what XML cannot carry)
        // are two rows when their keys differ, and one row twice when not
        const QString line = RowAttr(row, key);
        QString fault;
        if (of != id)
            fault = QStringLiteral("строка %1 относится к документу %2").arg(line, of.isEmpty() ? QStringLiteral("(не указан)") : of);
        else if (line.isEmpty())
            fault = QStringLiteral("строка без поля %1").arg(key);
        else if (seen.contains(line))
            fault = QStringLiteral("строка %1 получена дважды").arg(line);
        if (!fault.isEmpty())
            throw rtl::Exception(QStringLiteral("Ответ сервера на запрос %1 документа %2 не является его результатом: "
                                                "%3. Пакет не выгружен.")
                                     .arg(what, id, fault));
        seen.insert(line);
    }
}

void DropGroupKeys(const std::vector<xmldom::Node>& rows) {
    // Each node is a handle, so removing through the loop's copy changes the row in the document.
    // This has to follow CheckOwnRows, which needs the key.
    for (xmldom::Node row : rows) row.removeAttribute(kGroupKey);
}

// Asks in chunks and joins the answers, so 2,000 ids become three queries of 801, 801 and 398. Ids
// that are gone are simply missing from the result. The ids must be distinct: one repeated in two
// chunks would come back twice and be refused.
QSet<QString> TUnloadRun::LiveIds(const QString& table, const QStringList& ids) const {
    constexpr int kChunk = 801;
    QSet<QString> live;
    for (qsizetype from = 0; from < ids.size(); from += kChunk) {
        const QStringList chunk = ids.mid(from, kChunk);
        qimlib::TRunQuery query;
        QString marks;
        // One placeholder per id, with the values bound in the same order; three ids give "?,?,?".
        for (const QString& id : chunk) {
            if (!marks.isEmpty()) marks += u',';
            marks += u'?';
            query.addStr(id);
        }
        const QSet<QString> asked(chunk.begin(), chunk.end());
        // Coalesce matters for rows without a status: a comparison with null is not true in SQL,
        // so they would otherwise drop out and look deleted.
        const xmldom::Document reply =
            RunUnloadQuery(query, QStringLiteral("Select P.Id From %1 P Where Coalesce(P.DispStatus_Id, 0) <> -1 And P.Id In(%2)")
                                      .arg(table, marks));
        for (const xmldom::Node& row : ElementRows(reply.documentElement()))
            TakeAskedRow(asked, live, RowAttr(row, QStringLiteral("ID")));
    }
    return live;
}

void TUnloadRun::Allocate(const std::vector<xmldom::Node>& rows) {
    // A packet's budget is its documents' (the rows are split by budget);
    // rows that name none are numbered in the login's budget
    QString budget;
    for (size_t i = 0; i < rows.size(); ++i) {
        // All rows are compared with the first before any number is drawn, so a packet of mixed
        // budgets fails without using one up.
        const QString b = RowAttr(rows[i], QStringLiteral("BUDGET_ID"));
        if (i == 0) budget = b;
        if (b != budget)
            throw rtl::Exception(QStringLiteral("Документы пакета из разных бюджетов (%1 и %2): пакет не выгружен.")
                                     .arg(budget, b));
    }
    int firstDocNo = 0;
    // The hook writes the packet number straight into FPacketNo. Without a hook that number stays
    // as it was and the documents are numbered from 0.
    if (H.PacketCreate) H.PacketCreate(int(rows.size()), budget, FPacketNo, firstDocNo);
    FDocNo = firstDocNo;
}

// Call once per row, after Allocate: each call uses up a number. A first number of 120 gives three
// rows 120, 121 and 122.
void TUnloadRun::SetExchNumbers(xmldom::Node row) {
    row.setAttribute(QStringLiteral("EXCH_NUMBER"), QString::number(FDocNo));
    row.setAttribute(QStringLiteral("EXCH_DOCUMENTREF"), RowAttr(row, QStringLiteral("ID")));
    row.setAttribute(QStringLiteral("EXCH_CLASSREF"), RowAttr(row, QStringLiteral("DOCUMENTCLASS_ID")));
    ++FDocNo;
}

// ------------------------------------------------------- the window's run

bool RunWindowUnload(const TWindowUnload& u) {
    TFmCustom& w = *u.Window;
    TUnloadSource src;
    // Read before anything else, while the key is still held from starting the run; it becomes the
    // TESTED attribute.
    src.Tested = uikit::shiftHeld();
    src.SessionStart = rtl::Now();
    // The checks up to here come before the busy state, so leaving at this point needs no
    // clean-up.
    if (w.CheckDateTimeFile()) return false;
    if (!QFileInfo::exists(w.FScriptFile))
        throw rtl::Exception(QStringLiteral("Не найден исполняемый модуль: ") + rtl::VisibleFileName(w.FScriptFile));
    if (!u.DataSet || !u.Grid) throw rtl::Exception(QStringLiteral("Не инициализирован список документов."));

    // The script of the run talks to this window (Move_To_Arhiv, its bars),
    // whichever window the user activated last.
    w.FormActivate();
    w.DoProgressBarMainVisible(true);
    w.DoBeforeExecute();
    w.repaint();
    u.Grid->repaint();
    // Kept outside the work below because the run object is destroyed with it, while the messages
    // are shown after the window is usable again.
    bool ok = false;
    int left = 0;
    int gone = 0;
    bool refused = false;
    bool nothing = false;
    w.RunUnloadDisabled(
        [&] {
            fs::MainUnitName = w.FScriptFile;
            // Taken before the controls are switched off and the position saved, and used for the
            // bar, the key set and the confirm count, so all three agree.
            const QStringList marks = VisibleMarks(*u.Grid, *u.DataSet);
            w.DoProgressBarSet(0, marks.size());
            w.PrepareScriptRun();
            u.DataSet->DisableControls();
            u.Grid->SavePosition();

            src.DataSet = u.DataSet;
            src.MarkedKeys = QSet<QString>(marks.begin(), marks.end());
            src.ConfirmCount = int(marks.size());
            src.GroupByBudget = w.FGroupByBudget;
            src.SortOrder = w.FSortOrder;
            src.DocLimit = w.FDocLimit;
            src.FormatId = w.FFormatId;
            src.PacketNo = w.FPacketNo;
            src.Date = w.WindowDate();
            src.IniFile = w.ConfigFileName();
            src.Config = w.FConfigValues.CommaText();
            src.OutDir = w.FOutDir;
            src.TempDir = w.FTempDir;
            // Without a main window both options keep their default of false.
            if (auto* main = qimexch::FmQimExchange.data()) {
                if (QAction* a = main->Action(QStringLiteral("actPayCodeAccount"))) src.PayCodeAccount = a->isChecked();
                if (QAction* a = main->Action(QStringLiteral("actAuthor_Id"))) src.CheckAuthorId = a->isChecked();
            }

            TUnloadHooks h;
            // The window draws the numbers into its own fields; they are copied back so that run
            // and window hold the same ones.
            h.PacketCreate = [&w](int count, const QString& budget, int& packetNo, int& firstDocNo) {
                w.DoPacketCreate(count, budget);
                packetNo = w.FPacketNo;
                firstDocNo = w.FDocNo;
            };
            h.RunScript = [&w](xmldom::Document packet, int /*packetNo*/, bool& recorded) {
                w.DoPacketOut(packet.documentElement());
                // Cleared before each call, so that after it the flag speaks for this packet
                // alone.
                w.FPacketRecorded = false;
                // Restores the packet information and resets the script after the call, also when
                // the script throws. The exception is swallowed inside because one leaving a
                // destructor would end the program.
                struct After {
                    TFmCustom& w;
                    ~After() {
                        try {
                            w.ReadExchPacketInfo(nullptr);
                        } catch (...) {}
                        brisca::fsScriptReset();
                    }
                } after{w};
                const bool accepted = w.CallScriptFunction(w.FScriptFunction, packet, true);
                recorded = w.FPacketRecorded;
                // Numbering is per budget, so the number alone could fit two packets; budget 12
                // with number 345 gives "12|345".
                if (accepted && recorded) w.FNewPacketKeys.append(w.FPacketBudget + u'|' + QString::number(w.FPacketNo));
                return accepted;
            };
            h.ConfirmDocCount = [&w](int count) { return w.DoConfirmDocCount(count); };
            h.Status = [&w](const QString& t) { w.DoStatusBarText(t); };
            h.ProgressMax = [&w](int max) { w.DoProgressBarSet(0, max); };
            h.Progress = [&w](int p) { uikit::setProgressShown(w.FProgressBar, p); };
            h.ProgressMain = [&w](int p) { uikit::setProgressShown(w.FProgressBarMain, p); };
            // Called on every row: the window's events are handled at most
            // every 10 ms, more often than a screen shows a change.
            h.Pump = [handled = QElapsedTimer()]() mutable {
                // The timer is not valid until it is first started, so the first call handles
                // events at once.
                if (handled.isValid() && handled.elapsed() < 10) return;
                // Clicks and keys are held back, so the user cannot start something else in the
                // middle of the run.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                // Started after the events are handled, so slow handling does not use up the pause
                // before the next turn.
                handled.start();
            };
            h.DebugInfo = [&w](const QString& text, const QString& arg) {
                // A null value means a finished line; an empty value that is not null still goes
                // through the format.
                if (arg.isNull())
                    qimexch::TDebugInfoForm::AddInfo(&w, text, false);
                else
                    qimexch::TDebugInfoForm::AddInfoFmt(&w, text, false, arg);
            };

            // Emptied before the run is built, so that a failure on the way leaves no packets of
            // an earlier run to be marked.
            w.FNewPackets.clear();
            w.FNewPacketKeys.clear();
            std::unique_ptr<TUnloadRun> run = u.Make(src, h);
            // Copies the new packets to the window even when Execute throws, since those already
            // sent stay sent. Declared after the run, it is destroyed before it and can still read
            // it.
            struct Keep {
                TFmCustom& w;
                TUnloadRun& r;
                ~Keep() { w.FNewPackets = r.NewPackets(); }
            } keep{w, *run};
            ok = run->Execute();
            left = run->DocumentsLeft();
            gone = run->DocumentsGone();
            refused = run->PacketRefused();
            nothing = run->NothingToUnload();
        },
        [&] {
            // Undoes the preparation in reverse order: the position is restored while the controls
            // are still off, and then they are switched on.
            u.Grid->RestorePosition();
            u.DataSet->EnableControls();
            w.DoProgressBarMainVisible(false);
            w.DoProgressBarPosition(0);
            w.DoStatusBarText(QString());
        },
        [&w] { w.aRefreshExecute(nullptr); });
    // a script stopped by the session's end refused nothing: the run says the end
    if (!ok && refused) {
        if (!TFmCustom::ScriptStoppedBySessionEnd())
            qimexch::ReportUnfinishedWork(
                &w,
                QStringLiteral("Скрипт не принял пакет: выгрузка остановлена, не выгружено документов: %1").arg(left));
    } else if (gone > 0)
        qimexch::ReportUnfinishedWork(&w, GoneDocumentsText(gone, gone));
    if (ok && nothing)
        qimexch::ReportNothingToUnload(
            &w, QStringLiteral("Выгрузка не выполнялась: нет документов для выгрузки (формат %1)")
                    .arg(w.GetFormatName().isEmpty() ? w.FFormatId : w.GetFormatName()));
    // Comes last, after the refresh, and only if the run succeeded and some packet was both
    // accepted and recorded; otherwise the archive would have nothing new to show.
    if (ok && w.FGoToArchive && !w.FNewPackets.isEmpty())
        w.DoExecuteArhivate(TFmCustom::FindOrCreateWindow(u.ArchiveWindow));
    return ok;
}

} // namespace exchange

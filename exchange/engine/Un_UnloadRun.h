// What the per-type unload procedures share: the documents marked in an
// unload window are grouped on the server, cut into portions on every change
// of a switched-on grouping and at the configured limit, and each portion
// goes as one packet document ("EXCHQUERY") to the configured script
// function, which writes the exchange file and records the packet.
//
// TUnloadRun is one run of that road: the packet attributes, the portion
// walk, the grouping-against-sort check and the hand-over to the script. A
// type supplies the grouping selection (Execute) and the rows of a packet
// (DoPacketFetch, DoPacketRows). The run reads the window through TUnloadSource and uses
// its services through TUnloadHooks, so it also runs headless.
//
// RunWindowUnload is the window side every type shares: the checks before a
// run, the busy state, the hooks bound to the window, the clean-up after it
// and the jump to the archive window.
#pragma once

#include "rtl/Currency.h"
#include "rtl/DateUtils.h"
#include "xmldom/XmlDom.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace cds {
class TClientDataSet;
}
namespace uikit {
class TDBGridEh;
}

namespace exchange {

class TFmCustom;

// What a run reads of the unload window and its configuration.
struct TUnloadSource {
    cds::TClientDataSet* DataSet = nullptr; // the dataset of the marked grid
    QSet<QString> MarkedKeys;               // key texts of the marked rows
    int ConfirmCount = 0;                   // the count handed to the confirm hook
    bool GroupByBudget = false;
    QString SortOrder; // "Порядок сортировки записей"
    int DocLimit = 0;
    // Packet attributes.
    QString FormatId;
    int PacketNo = 0; // the window's packet number before the run
    rtl::TDateTime Date = 0;
    QString IniFile;
    QString Config; // comma text of the configuration values
    QString OutDir;
    QString TempDir;
    // Main-window options.
    bool PayCodeAccount = false;
    bool CheckAuthorId = false;
    bool Tested = false;
    rtl::TDateTime SessionStart = 0;
};

struct TUnloadHooks {
    // Numbers for a packet of count documents of the budget (numbering is
    // per budget); throws when none can be had.
    std::function<void(int count, const QString& budget, int& packetNo, int& firstDocNo)> PacketCreate;
    // Hands the packet to the script; true when accepted. recorded tells
    // whether the script put the packet into the exchange archive.
    std::function<bool(xmldom::Document packet, int packetNo, bool& recorded)> RunScript;
    std::function<bool(int count)> ConfirmDocCount; // unassigned: true
    std::function<void(const QString& text)> Status;
    std::function<void(int max)> ProgressMax;
    std::function<void(int position)> Progress;     // the scan bar
    std::function<void(int position)> ProgressMain; // the row bar
    std::function<void()> Pump;                     // lets the window repaint
    // The developer window's log (a line, or a "%s" format and its value).
    std::function<void(const QString& text, const QString& arg)> DebugInfo;
};

// The packet document of a portion: the run sets the root's attributes, the
// type adds the rows.
struct TPacket {
    xmldom::Document Doc;
    xmldom::Node Root;
    // Continues the packet in a reply document, so that its rows need no
    // copy: a new root takes the name and the attributes (in order) of this
    // root and the reply's element rows; the reply's own root and whatever
    // stands beside it are dropped.
    void TakeRows(xmldom::Document reply);
    // Rows fetched before the packet is numbered, with the index of the
    // type's table each came from, and the replies that hold them (a type
    // that keeps its rows under Root leaves these empty).
    std::vector<xmldom::Document> Replies;
    std::vector<std::pair<int, xmldom::Node>> Fetched;
    int Marked = 0; // documents of the portion
    int Absent = 0; // of them, gone before the packet was fetched
};

// The grouping rows of a run, kept flat: the values of every row as text in
// one buffer and, per row, which attribute each value belongs to. The walk
// only reads them, so they need no element tree; a tree of 200,000 rows
// takes about a hundred megabytes, these rows a few.
class TGroupRows {
public:
    // Appends the element children of root (a grouping reply's root) in
    // order, each with its attributes.
    void Append(const xmldom::Node& root);
    int Count() const { return int(m_rows.size()); }
    bool IsEmpty() const { return m_rows.empty(); }
    // The attribute's value in a row; a null text when the row lacks it.
    QString Value(int row, const QString& name) const;
    bool Has(int row, const QString& name) const;
    // A stable sort by the named attributes compared as text by code point
    // (the byte order of UTF-8), ascending; a missing attribute is an empty
    // text.
    void Sort(const QStringList& keys);
    // Once rows have been appended: room for `rows` rows in all, their cells
    // and texts taken as long as those so far (a little more), so that the
    // rest of the rows come without growing by halves and copying.
    void Expect(int rows);
    // Gives back what growing reserved beyond the rows, when that is more
    // than an eighth: giving back copies the whole, for a moment twice.
    void Squeeze();

private:
    struct Cell {
        quint32 Start; // in m_text
        quint32 Length;
        quint32 Column; // in m_names
    };
    struct Row {
        quint32 FirstCell; // in m_cells
        quint32 Cells;
    };
    int column(const QString& name) const;
    QStringView view(int row, int column) const; // null view when absent
    QStringList m_names;
    QString m_text;
    std::vector<Cell> m_cells;
    std::vector<Row> m_rows;
};

// One row of a run's grouping rows.
struct TGroupRow {
    const TGroupRows* Rows = nullptr;
    int Index = 0;
    // The attribute's value; empty when the row lacks it.
    QString Attr(const QString& name) const {
        const QString v = Rows->Value(Index, name);
        return v.isNull() ? QString() : v;
    }
    bool Has(const QString& name) const { return Rows->Has(Index, name); }
};

// A grouping of the portion walk: when on, a portion ends where the rows'
// attribute changes; the check refuses a grouping whose attribute the
// grouping rows lack (the sort order does not select it).
struct TUnloadGrouping {
    bool On = false;
    QString Attribute;
    QString Word; // in "Включена группировка по <word>, ..."
};

// How the refusal of an answer names its rows.
struct TAskedRowWords {
    const char16_t* query;    // the rows asked for, as in "на запрос <query>"
    const char16_t* row;      // one of them
    const char16_t* twice;    // a row that came twice
    const char16_t* notAsked; // a row not asked for
};
inline constexpr TAskedRowWords kAskedDocumentRows{u"документов пакета", u"документ", u"получен дважды",
                                                   u"не запрашивался"};
inline constexpr TAskedRowWords kAskedOrderRows{u"платёжных поручений пакета", u"поручение", u"получено дважды",
                                                u"не запрашивалось"};

// A row of a documents' answer: its id must be one asked for and not one
// already seen (else the answer is not the answer and the packet does not
// go out); taken into seen.
void TakeAskedRow(const QSet<QString>& asked, QSet<QString>& seen, const QString& id,
                  const TAskedRowWords& words = kAskedDocumentRows);
// The rows of a query for one document's own rows (an order's lines, a
// document's parts): each names that document (id) in its field owner and
// is there once by its key (ID); else the answer is not the answer (the
// lines of another document, or each line twice, would go out as the
// document's) and the packet does not go out. what names the rows in the
// failure. Rows that do not carry their document (a join's, sums by group)
// are held to coming once only: owner empty. A row is known by its key
// alone, never by what it reads as: sums by group carry kGroupKey (the
// first line of the group), since two groups may read alike.
void CheckOwnRows(const std::vector<xmldom::Node>& rows, const QString& owner, const QString& id,
                  const QString& what, const QString& key = QStringLiteral("ID"));
// The key of a sum by group (Min(Id) of the lines summed, in the query as
// "Min(Id) First_Line_Id"): the group's first line; checked, then taken
// off the rows (it is no part of the packet).
inline const QString kGroupKey = QStringLiteral("FIRST_LINE_ID");
void DropGroupKeys(const std::vector<xmldom::Node>& rows);

class TUnloadRun {
public:
    TUnloadRun(const TUnloadSource& source, TUnloadHooks hooks);
    virtual ~TUnloadRun() = default;
    TUnloadRun(const TUnloadRun&) = delete;
    TUnloadRun& operator=(const TUnloadRun&) = delete;

    // The run from the grouping selection to the last packet: true when every
    // portion was sent and accepted (or there was none). Failures raise.
    virtual bool Execute() = 0;

    // Packets recorded and accepted in the run, in order.
    const QStringList& NewPackets() const { return FNewPackets; }
    // Documents that stayed unloaded because a script refused a packet (the
    // documents of a packet the script recorded before it refused it are
    // unloaded: the archive holds them).
    int DocumentsLeft() const { return FDocumentsLeft; }
    // marked documents the server no longer returned rows for (deleted after
    // the list was read): not sent
    int DocumentsGone() const { return FDocumentsGone; }
    // Whether the run stopped at a packet the script refused.
    bool PacketRefused() const { return FPacketRefused; }
    // Whether no marked document was one the run takes (so nothing was sent).
    bool NothingToUnload() const { return FNothingToUnload; }
    int PacketsSent() const { return vPacketFromSession; }

    // The grouping-against-sort check on the first grouping row.
    void DoCheckGroupSort(const TGroupRow& firstRow, const std::vector<TUnloadGrouping>& groupings) const;

protected:
    // The portion walk over the grouping rows: a cut on every change of a
    // switched-on grouping (only the first change of a row sends), once at
    // the first row with REGION 1 when regional is on, and when the portion
    // holds DocLimit documents. Rows Takes() refuses are walked but not sent.
    bool DoPortions(const TGroupRows& rows, std::vector<TUnloadGrouping> cuts, bool regional);
    virtual bool Takes(const TGroupRow& /*row*/) const { return true; }
    // Fetches the documents of the portion (its grouping rows) for the
    // packet, before it is numbered; returns how many the server returned
    // (documents deleted meanwhile are not).
    virtual int DoPacketFetch(const std::vector<TGroupRow>& portion, TPacket& packet) = 0;
    // Numbers the fetched documents (through Allocate) and completes their
    // rows in the packet. Called when the packet is handed over.
    virtual void DoPacketRows(TPacket& packet) = 0;
    // Just before the packet is handed over (its rows were fetched with the
    // packet before it still to go): takes out the documents deleted since,
    // by their state or outright; returns how many.
    virtual int DoPacketRecheck(TPacket& packet) = 0;
    // Of the ids (documents of the table), those still there and not
    // deleted by their state. An answer naming an id not asked for, or one
    // twice, is no answer.
    QSet<QString> LiveIds(const QString& table, const QStringList& ids) const;
    // Whether the packet carries CHECK_AUTHOR_ID (payment orders).
    virtual bool CarriesAuthorCheck() const { return false; }

    // Packet and document numbers for the packet's documents (FPacketNo,
    // FDocNo), numbered in their budget: a packet is of one budget.
    void Allocate(const std::vector<xmldom::Node>& rows);
    // EXCH_NUMBER (the next document number), EXCH_DOCUMENTREF, EXCH_CLASSREF.
    void SetExchNumbers(xmldom::Node row);
    void Status(const QString& text) const;
    void Pump() const;
    void StepMain();

    TUnloadSource S;
    TUnloadHooks H;
    int vPacketFromSession = 0;
    rtl::Currency vPacketAmount;
    int FPacketNo = 0;
    int FDocNo = 0;
    QStringList FNewPackets;
    int FDocumentsLeft = 0;
    int FDocumentsGone = 0;
    bool FPacketRefused = false;
    bool FNothingToUnload = false;
    int FRowProgress = 0;

private:
    // The packet of a portion with its documents fetched; none when every
    // document of it is gone.
    std::unique_ptr<TPacket> DoPacketPrepare(std::vector<TGroupRow>& portion);
    // Numbers the packet and hands it to the script; last: no packet with
    // documents follows in this run.
    bool DoPacketSend(TPacket& p, bool last);
    bool FLastPacketRecorded = false; // the script recorded the packet sent last
};

// What a run tells of marked documents it did not unload, gone of them
// deleted on the server after the list was read.
QString GoneDocumentsText(int notUnloaded, int gone);

// Reply helpers of the unload runs.
std::vector<xmldom::Node> ElementRows(const xmldom::Node& root);
QString RowAttr(const xmldom::Node& row, const QString& name);
// The sort order split as a delimited list (commas and blanks separate, double
// quotes group, items trimmed). Each item must be a column name, optionally
// with one of the aliases; anything else is a configuration error.
QStringList SplitSortOrder(const QString& sortOrder, const QStringList& aliases, const QString& hint);

// The marked keys of the rows the grid shows: all marks without a client
// filter; under one, the marks of the rows it lets through, in row order
// (hidden marked rows are not unloaded).
QStringList VisibleMarks(uikit::TDBGridEh& grid, cds::TClientDataSet& data);

// The window's part of a run, the same for every type.
struct TWindowUnload {
    TFmCustom* Window = nullptr;
    cds::TClientDataSet* DataSet = nullptr; // the marked dataset
    uikit::TDBGridEh* Grid = nullptr;       // the marked grid
    QString ArchiveWindow;                  // global name of the archive window
    // Builds the run once the source and hooks are filled.
    std::function<std::unique_ptr<TUnloadRun>(TUnloadSource& source, const TUnloadHooks& hooks)> Make;
};

// Checks the configuration's age and the module, runs the unload in the
// busy state with the window's numbering, script calls and progress, cleans
// up in every case, tells the user how many documents a refused packet left
// unloaded and, when asked, opens the archive window with the new packets
// marked. True when every portion was sent and accepted.
bool RunWindowUnload(const TWindowUnload& unload);

} // namespace exchange

// The window kit of the document windows: what every unload and archive
// window does alike, held once.
//
// - Field and column tables: a dataset's fields and a grid's columns are
//   described as a list of rows (name, type, size, title, format; field,
//   footer, width, visibility, sort marker).
// - TDetailLink: the list grid's marks drive the document grid. Marking a
//   list row appends that row's documents (and marks them); unmarking removes
//   them; marking all, or a refresh, re-reads the documents of every marked
//   row in blocks.
// - The restore of an archive window (the "EXCHARHIV" job with the action
//   "rest"), with the refresh after it also on failure, and the jump to the
//   type's unload window.
// - TAccountProfiles: named account-filter profiles kept in the registry.
// - The idle-time enabling of the two grids and the execute action.
#pragma once

#include "cds/ClientDataSet.h"
#include "exchange/engine/Fm_DocBase.h"
#include "rtl/StringList.h"
#include "uikit/DBGridEh.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <vector>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QToolButton;

namespace qimlib {
class TRunQuery;
}

namespace exchange {

// ---- tables ------------------------------------------------------------------

struct TFieldDef {
    const char* name;
    cds::TFieldType type;
    int size = 0;
    const char* label = nullptr;  // "Band|Title"; none leaves the name
    const char* format = nullptr; // display format
};
// Adds the fields in order (the dataset is not created).
void DefineFields(cds::TClientDataSet& data, std::initializer_list<TFieldDef> fields);
void DefineFields(cds::TClientDataSet& data, const QList<TFieldDef>& fields);

struct TColumnDef {
    const char* field;
    uikit::TFooterValueType footer = uikit::fvtNon;
    int width = -1;
    bool visible = true;
    bool sorted = false; // a sort marker (ascending) on the title
};
void AddColumns(uikit::TDBGridEh& grid, const cds::TClientDataSet& data, std::initializer_list<TColumnDef> columns);
void AddColumns(uikit::TDBGridEh& grid, const cds::TClientDataSet& data, const QList<TColumnDef>& columns);

// The value of a field of a record as a 64-bit integer (null and empty are 0).
int64_t RecordInt(const cds::TClientDataSet& data, const char* field, uint32_t record);
// The same for the current record.
int64_t CurrentInt(const cds::TClientDataSet& data, const char* field);

// The pictures of the document grids' image lists: 0 none, 1 a document with
// lines (a stack of sheets), 2 to 5 a sheet in the colour of a document class.
const QList<QPixmap>& DocImageList();

// ---- the list-document link --------------------------------------------------

struct TDetailLink {
    TFmDocBase* window = nullptr;
    uikit::TDBGridEh* list = nullptr;
    cds::TClientDataSet* listData = nullptr;
    QString listKeyField; // the list grid's key ("KEYROLLID", "EXCH_PACKET")
    uikit::TDBGridEh* doc = nullptr;
    cds::TClientDataSet* docData = nullptr;
    QString docLinkField; // the document field holding the list key
    QString docKeyField;  // the document grid's key
    // The document query; marked null means the current list row only.
    std::function<QString(qimlib::TRunQuery&, const QStringList* marked)> query;
    // False: documents are not read (the window's classes are off).
    std::function<bool()> enabled;
    // Whether the current document may be marked (all may when unset).
    std::function<bool()> markable;
    // After the documents changed, before the footers (client filters).
    std::function<void()> afterChange;
    // At the very end (packet information).
    std::function<void()> finished;
    bool applySorting = false;  // re-apply the document grid's sorting
    bool resetProgress = false; // the progress bar back to 0 after re-reading all
    bool keepStatusText = false; // the last status text stays (else cleared at the end)
    QString rowText = QStringLiteral("Выборка документов ...");
    QString allText = QStringLiteral("Выборка документов ...");

    // The list grid's mark-change handler (kinds of uikit::TBookmarkChangeKind).
    void OnListMarks(int kind) const;
    // Connects OnListMarks to the list grid (errors shown).
    void Attach();

private:
    // The stored records of the documents by their list key, so that one list
    // row marked or unmarked costs its own documents. Taken as whole again
    // when the documents are not the ones it was taken of (their number or
    // the records stored differ: read anew, or changed by another hand).
    struct TByList {
        QHash<QString, std::vector<uint32_t>> records;
        int rows = -1;
        uint32_t stored = 0;
    };
    mutable TByList byList_;
    void IndexDocuments() const;
    void IndexAdded(uint32_t first) const;
    bool IndexCurrent() const;
};

// ---- the archive's keys --------------------------------------------------------

// The SQL of the archive windows' keys over the archive row E and its document
// P: a packet's "budget|number" and a document's "budget|packet|number".
QString ArchivePacketKeySql();
QString ArchiveMarkSql();
// The two keys selected, named as the datasets' fields.
QString ArchiveKeysSelect();

// ---- the grids of a document window ----------------------------------------

// The list above and its documents below: the two datasets, their grids and
// the link by which the list grid's marks drive the documents.
struct TDocWindowGrids {
    cds::TClientDataSet CDSList;
    cds::TClientDataSet CDSDoc;
    uikit::TDBGridEh* DBGridList = nullptr;
    uikit::TDBGridEh* DBGridDoc = nullptr;
    TDetailLink FLink;

    // Links the grids of window: the list's key field, the document field
    // holding it and the documents' key field.
    void LinkGrids(TFmDocBase& window, const QString& listKey, const QString& docLink, const QString& docKey);
    // An archive window's link: packets to their documents, re-sorted after
    // each change; only documents that markable accepts are marked. Numbers
    // repeat across budgets on one date, so a packet is marked by its budget
    // and number (EXCH_PACKETKEY) and a document by its budget, packet and
    // number (EXCH_MARK): a mark names one packet or one document.
    void LinkPackets(TFmDocBase& window, std::function<bool()> markable);
    // An archive window's packet list read again ("Выборка пакетов ...", busy):
    // read runs the query into CDSList; the position is kept, footers and
    // sorting follow, and the packet marks are re-applied (dropped when no
    // packet is left).
    void ReloadPackets(TFmDocBase& window, const std::function<void()>& read);
};

// Sends a grid's mark changes to handler; a failure is shown to the user.
void ConnectMarks(uikit::TDBGridEh& grid, std::function<void(int kind)> handler);

// The create handlers' bindings. An unload window hands the engine's unload
// run its list and documents (a one-grid window lists in its document grid),
// its progress and status bars and the name of its archive window.
void BindUnloadWindow(TFmDocBase& window, cds::TClientDataSet* list, uikit::TDBGridEh* listGrid,
                      cds::TClientDataSet* docs, uikit::TDBGridEh* docGrid);
// An archive window hands the grouped unload its packets, their grid and the
// document grid, and its progress and status bars.
void BindArchiveWindow(TFmDocBase& window, TDocWindowGrids& grids);

// ---- restore and the jump to the unload window ------------------------------

// The restore jobs of the documents whose key is marked, in list order:
// <EXCHARHIV action="rest"><ROW EXCH_DOCUMENTREF EXCH_CLASSREF VERSION/>...
// One job per budget of the marked rows: the rows of the session's budget
// (or of a list without BUDGET_ID) in the job with an empty budgetId, sent
// as it stands; every other budget's rows in a job sent for that budget.
struct TRestoreJob {
    QString budgetId;
    QString job;
};
// format and date: the packets' the list was read for, named by the job
// (EXCH_NAME, EXCH_DATE) so that the server restores only a record of that
// format and date (a packet of another day may have the same number).
std::vector<TRestoreJob> RestoreJobs(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField,
                                     QProgressBar* progress, const QString& format, rtl::TDateTime date);
// The same jobs as text, a line each; a job of another budget starts with
// "budget|".
QString RestoreJob(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField,
                   QProgressBar* progress, const QString& format, rtl::TDateTime date);

// Refuses (throws) when the user has no access to a class among the marked
// documents.
void CheckRestoreRights(cds::TClientDataSet& docs, const QStringList& marks, const QString& keyField);

// The restore of an archive window: asks, checks the configuration, sends
// the job, clears the packet marks and refreshes (also when the job failed,
// the job's error then passes on). Returns true when documents were restored.
bool RunArchiveRestore(TFmDocBase& window, cds::TClientDataSet& docs, uikit::TDBGridEh& docGrid,
                       uikit::TDBGridEh& listGrid, const QString& keyField);

// After a restore: finds the type's unload window (by name, any letter case),
// creates it when the configuration asks for it, shows it, clears its marks,
// hands over the format and refreshes it when needed. clearGrid names the
// grid whose marks are cleared ("DBGridList" or "DBGridDoc").
void JumpToUnloadWindow(TFmDocBase& archive, const QString& unloadName,
                        const QString& clearGrid = QStringLiteral("DBGridList"));

// ---- idle enabling -----------------------------------------------------------

// Grids and the execute action follow the busy state: the action needs a
// visible marked document in the grid that holds the documents.
void EnableDocGrids(TFmDocBase& window, std::initializer_list<uikit::TDBGridEh*> grids, uikit::TDBGridEh* marked);

// ---- account-filter profiles ----------------------------------------------------

// The profile row of an account-filter group: "Профиль:", the profile box and
// its save and delete buttons, in row 0 of the group's grid layout.
void AddProfileRow(QWidget* group, QGridLayout* layout, QComboBox*& profiles, QToolButton*& save, QToolButton*& remove);

// The profile list of an account filter: "Пустой профиль" first, then named
// profiles, each the account ids (the edit's hint) and the text shown.
// Stored under the window's registry key as ProfileName, ProfileList,
// ProfilesItemIndex and the last accounts of the empty profile.
class TAccountProfiles {
public:
    TAccountProfiles(QWidget* owner, QComboBox* combo, QToolButton* save, QToolButton* remove, QLineEdit* accounts);
    QString Key;                    // registry key
    std::function<void()> OnChange; // the accounts changed by a profile choice
    rtl::TStringList Profiles;

    void Read();
    void Write();
    void Change();
    void Save();
    void Delete();
    void Enable(bool on);

private:
    QWidget* FOwner;
    QComboBox* FCombo;
    QToolButton *FSave, *FDelete;
    QLineEdit* FAccounts;
};

} // namespace exchange

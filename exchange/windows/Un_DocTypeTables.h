// The table of a document type (read by the windows of Fm_DocTypes.h).
#pragma once

#include "exchange/windows/Fm_DocTypes.h"

#include <functional>

namespace exchange {

enum class TParamKind {
    Yes,    // yes/no: "ДА" is yes
    Tri,    // 1 "ДА", 0 "НЕТ", -1 anything else
    Status, // a comma list of status ids, bound; never empty
    Ids,    // a comma list of ids, bound; empty: no condition
    Text,   // kept as it stands (grouping captions read by the unload)
};

struct TDocParam {
    const char* caption;
    const char* def; // inserted into the configuration when missing (none: nullptr)
    TParamKind kind;
};

struct TDocClass {
    int id;
    const char* onParam; // the switch offering the class
    const char* right;   // the line of the rights warning
};

enum class TDocGrids { List, ListAndLines, OneGrid };

// Narrow picture columns in front of a grid: one over DOCUMENTCLASS_ID (the
// class's picture), then one without field (picture 1 when markField is
// markFrom or more).
struct TDocPictures {
    bool classColumn = false;
    QList<std::pair<int, int>> classImages; // class -> picture number
    const char* markField = nullptr;
    int markFrom = 1;
};

// Display texts of coded fields, set on every dataset of a type's windows
// that holds the field.
enum TDocTexts : unsigned {
    txtPayDocCode = 1,     // PAYDOC_CODE: "PP - Платежное поручение", ...; other codes nothing
    txtMainKadm = 2,       // MAIN_KADM: three digits, null "000"
    txtKesrCode = 4,       // KESR_CODE: three digits
    txtSourceLine = 8,     // IS_SOURCE_LINE: "Целевая строка" / "Строка-источник"
    txtSourceLineAubu = 16, // IS_SOURCE_LINE: "Уточненные реквизиты" / "Уточняемые реквизиты"
    txtAdminCode = 32,      // ADMIN_CODE: three digits, or the text when it is no number
    txtPayDocCodeName = 64  // PAYDOC_CODE_NAME: the cancelled request's code and its name
};

struct TDocType {
    const char* base = nullptr; // "TFmRequestOrder"
    const char* kind = nullptr; // configuration kind
    // unload window
    const char* unloadName = nullptr;
    const char* unloadCaption = nullptr;
    const char* listText = nullptr;
    const char* docText = nullptr;
    // archive window
    const char* arhivName = nullptr;
    const char* arhivCaption = nullptr;
    const char* arhivListText = nullptr;
    const char* arhivDocText = nullptr;
    const char* restoreCaption = nullptr;
    int minList = 0, minDoc = 0, minWidth = 0;
    bool adjustLayout = false;
    QList<TDocParam> params;
    QList<TDocClass> classes;

    TDocGrids grids = TDocGrids::List;
    QList<TFieldDef> listFields;
    QList<TColumnDef> listColumns;
    const char* listKey = nullptr;
    QList<TFieldDef> docFields; // lines (two-grid windows)
    QList<TColumnDef> docColumns;
    const char* docKey = nullptr;
    const char* docLink = nullptr;      // the lines field holding the list key
    const char* linesText = nullptr;    // status text while lines are read
    bool navyLines = false;             // line rows navy on the scroll-bar colour
    bool accountFilter = false;         // the account filter panel with profiles
    const char* accountField = nullptr; // its list field
    std::function<TBoundSql(const TDocTypeState&)> list;
    std::function<TBoundSql(const TDocTypeState&, const QStringList& keys)> lines;
    int unloadKind = 0; // TDocUnloadKind, or -1: the splitter of the window (requests, decodings)
    // splitter groups (requests, decodings): grouping parameters in order
    std::function<void(const TDocTypeState&, class TDocumentGroupsSplitter&)> groups;

    // archive window
    bool fullCount = false;            // FULLCOUNT/FULLAMOUNT, else ALLCOUNT/AMOUNT
    const char* amountTitle = nullptr; // "Пакет|ПОФ" or "Пакет|Сумма"
    bool packetAmounts = false;        // amount columns in the packet grid
    bool groupFooters = false;         // footers on the group counts
    bool planAmounts = false;          // the six plan amounts (expense schedules)
    QString arhivSource;               // " Left Join <table or union> P On ..."
    QString arhivSelect;               // the type's columns
    QString arhivJoins;                // joins after the budget join
    bool arhivBudget = false;          // the document query carries the budget condition
    // The user's accounts and organisations restrict the archive as they do the unload list
    // (expressions over P), unless he holds all of them: the archive shows and restores no
    // document that his unload list would not show.
    const char* arhivAccount = nullptr;
    const char* arhivOrg = nullptr;
    bool arhivNoOrgPasses = false; // a document without an organisation passes the organisation test
    bool arhivOrgAccount = false; // expense schedules: their own restriction over P
    bool arhivRemark = true;      // the trailing REMARK column (cancellation: its own field, after DESCRIPTION)
    QList<TFieldDef> arhivFields;
    QList<TColumnDef> arhivColumns; // between DOC_DATE and REMARK
    bool idColumnsFirst = false;    // requests for cancellation
    int cancelStatus7 = 0;          // blue also for status 11 (return requests): 11, else 7
    TDocPictures arhivPictures; // the archive's document grid (frozen there)
    TDocPictures listPictures;  // the unload window's list
    TDocPictures docPictures;   // the unload window's documents
    unsigned texts = 0;         // TDocTexts
    unsigned listTexts = 0;     // TDocTexts of the unload window only
};

} // namespace exchange

// The picker of budget classification codes. One window serves thirteen
// code kinds: for the chosen kind it builds the query over that
// classifier's table, reads the kind's code mask from the server's code-type
// table and turns the flat list of codes into a tree by the mask: a code's
// parent is the code with its trailing groups set to zeros, and group codes
// missing from the classifier are made up as blue rows that cannot be
// marked. The selection goes back as raw codes in the bound edit's Hint and
// as formatted codes, comma-separated, in its Text.
#pragma once

#include "Hulvi/Form_CustomTree.h"
#include "uikit/VirtualDBTree.h"

#include <QSet>

namespace xmldom {
class Document;
}

namespace hulvi {

// Scripts pass the kind as a number, so every int is a value of the type (unknown ones are refused).
enum TKbk_Code : int {
    KADMD_CODE,
    KD_CODE,
    KESD_CODE,
    KFSR_CODE,
    KCSR_CODE,
    KVR_CODE,
    KESR_CODE,
    KADMR_CODE,
    KDF_CODE,
    KDE_CODE,
    KDR_CODE,
    KADMI_CODE,
    PURPFULGR_CODE
};

class TFormKbk : public TFormCustomTree {
    Q_OBJECT
public:
    explicit TFormKbk(QWidget* owner = nullptr);
    ~TFormKbk() override;

    cds::TClientDataSet* cdsData2 = nullptr;

    TKbk_Code Kbk_Code() const { return FKbk_Code; }
    // Stores the kind and prepares the window for it (no rows are loaded).
    void SetKbk_Code(TKbk_Code Value);
    // The code type whose mask is used instead of the kind's own (when not empty).
    QString FieldMask;
    // Grouping of the codes by the mask.
    bool AutoGroupByMaska = true;

    // Query text, parameters, tree settings and mask of the current kind;
    // aSQL replaces the query text of PURPFULGR_CODE only.
    void UpdateKBKCodes(const QString& aSQL);
    void actSelectExecute() override;
    void DoEventNodeForChecked(QObject* sender, const QString& id, const QString& text2, bool& checked) override;
    void DoUpdateControlTree(uikit::TVirtualDBTree* tree) override;

    QString DoFormatValue(const QString& Value, const QString& Suffix) const;
    static QString DoFormatCodeValue(const QString& Mask, int Len, const QString& Value, const QString& Suffix,
                                     bool Formatted);
    QString DoGetFormatKbk(const QString& Name, bool Formatted, const QString& Value);
    void DoGetMaskKbk(const QString& Name, int& Len, QString& Mask);
    static bool MaskaIsChars();

    // The state of the last preparation and load (for tests and descendants).
    int CodeLength() const { return FCodeLength; }
    const QString& Mask() const { return FMask; }
    const QStringList& GroupCodes() const { return FGroupCodes; }
    // The drawing of a node: bold with children; blue for the root row and made-up groups.
    void DBTreePaintText(const QTreeWidgetItem* node, QFont& font, QColor& color) const;

protected:
    void DoGetMaskCharsKbk(const QString& Name, int& Len, QString& Mask);
    void DoGetMaskNumbersKbk(const QString& Name, int& Len, QString& Mask);
    static void QueryXml(const QString& SQL, const rtl::Variant& Params, xmldom::Document& Doc);
    static void QueryField(const QString& SQL, const rtl::Variant& Params, QString& Value, const QString& FieldName);
    void OnAfteRunQueryExecute(QObject* sender);
    void DoNodeForRefreshData(const QString& id, const QString& text2, QString& text) const;
    void DoDBTreeGetTextPG(const QTreeWidgetItem* node, int column, QString& text) const;
    int DoDBTreeCompareNodesPG(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) const;

    TKbk_Code FKbk_Code = KADMD_CODE;
    int FCodeLength = 0;
    QString FMask;
    int FMaskSuffixLength = 0;
    bool FGroupingOffByKind = false; // the grouping was on until a kind without it was chosen
    QStringList FGroupCodes;
    QSet<QString> FGroupSet;
    decltype(uikit::TVirtualDBTree::OnCompareNodes) FSavedCompareNodes;
    decltype(uikit::TVirtualDBTree::OnGetText) FSavedGetText;
};

} // namespace hulvi

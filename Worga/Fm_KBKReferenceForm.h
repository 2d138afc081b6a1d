// The classifier windows: a tree of budget classification codes. The code
// mask comes from the server's code-type table (groups separated by "."),
// codes are shown formatted by it, and every full-length code gets its chain
// of parent codes (the code with its trailing groups set to zeros), made up
// as empty records where the classifier has none. Scripts get codes as keys
// and formatted codes as result values.
#pragma once

#include "Worga/Fm_CustomReferenceForm.h"

#include <QList>
#include <QSet>

namespace worga {

// Group lengths of a tree mask: every "." closes a group, every other character counts one.
QList<int> MaskGroups(const QString& TreeMask);
// The edit mask that shows a code of those groups: "000.00.000;0" (no ";0" for one group).
QString DisplayMaskOf(const QList<int>& Groups);

class TFmKBKReferenceForm : public TFmCustomTreeReferenceForm {
    Q_OBJECT
public:
    explicit TFmKBKReferenceForm(QWidget* owner = nullptr);

    // The classifier's name in the server's code-type table.
    QString ReferenceName;

    void Init(bool MultiSelect, const QString& Params) override;
    void RefreshQuery() override;
    void actSelectUpdate() override;
    void actSelAllBranchExecute() override;

    bool isValidCode(const QString& S) const { return FCodes.contains(S); }
    QString formatCodeByMask(const QString& S) const;
    QString getZeroCode() const { return formatCodeByMask(QStringLiteral("0")); }
    // The code formatted for display (as MASK_CODE shows it).
    QString maskedCode(const QString& Code) const;

    const QString& TreeMask() const { return FTreeMask; }
    const QList<int>& Groups() const { return FGroups; }
    const QString& DisplayMask() const { return FDisplayMask; }
    int CodeLength() const { return FCodeLength; }

protected:
    void FillStorageCodes();
    void PrepareParentCodes();

    QString FTreeMask;
    QList<int> FGroups;
    QString FDisplayMask;
    int FCodeLength = 0;
    QSet<QString> FCodes;
};

} // namespace worga

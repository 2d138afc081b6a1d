/*
 * Builds a tree of classifier codes from flat rows, linking codes to parents whose trailing groups
 * are zeros. Init reads the group mask and derives the code length and display mask before the
 * base Init, because building the query and showing the rows depend on them. Each reload then
 * collects the loaded codes and fills in missing parents, in that order. The set of codes is
 * shared: it prevents duplicate parents and decides which nodes count as checked or selectable.
 */
#include "Worga/Fm_KBKReferenceForm.h"

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "rtl/MaskUtils.h"
#include "uikit/VirtualDBTree.h"
#include "xmldom/XmlDom.h"

namespace worga {

// For 000.00.000 the result is 3, 2, 3: the dots push two lengths and the last follows after the
// loop. An empty string gives one group of length 0, so Init tests for an empty mask before
// calling.
QList<int> MaskGroups(const QString& TreeMask) {
    QList<int> groups;
    int length = 0;
    for (const QChar c : TreeMask) {
        if (c == u'.') {
            groups << length;
            length = 0;
        } else {
            ++length;
        }
    }
    groups << length;
    return groups;
}

// A zero-length group still shows one 0, and an empty list gives an empty mask.
QString DisplayMaskOf(const QList<int>& Groups) {
    QString mask;
    for (qsizetype i = 0; i < Groups.size(); ++i) {
        if (i > 0) mask += u'.';
        mask += QString(std::max(Groups[i], 1), u'0');
    }
    if (Groups.size() > 1) mask += QStringLiteral(";0");
    return mask;
}

TFmKBKReferenceForm::TFmKBKReferenceForm(QWidget* owner) : TFmCustomTreeReferenceForm(owner) {
    setObjectName(QStringLiteral("FmKBKReferenceForm"));
    cds->AddField(QStringLiteral("CODE"), cds::ftString, 100);
    cds->AddField(QStringLiteral("PARENT_CODE"), cds::ftString, 100);
    cds->AddField(QStringLiteral("CAPTION"), cds::ftString, 2000)->SetDisplayLabel(QStringLiteral("Название"));
    cds->AddField(QStringLiteral("MASK_CODE"), cds::ftString, 255, cds::fkCalculated);
    cds->SetIndexFieldNames(QStringLiteral("CODE"));
    cds->OnCalcFields = [this](cds::TClientDataSet& ds) {
        ds.FieldByName(QStringLiteral("MASK_CODE"))
            ->SetAsString(maskedCode(ds.FieldByName(QStringLiteral("CODE"))->AsString()));
    };
    Tree->OnNodeForRefreshData = [this](const QString& id, const QString&, QString& text) {
        if (!id.isEmpty()) text += QStringLiteral("  ") + maskedCode(id);
    };
    Tree->OnNodeIsChecked = [this](const QString& id, const QString&, bool& checked) { checked = isValidCode(id); };
}

// With a code length of 8, 0 becomes 00000000. Without a mask the length is 0 and the text comes
// back unchanged; longer text is not cut.
QString TFmKBKReferenceForm::formatCodeByMask(const QString& S) const {
    return S.size() < FCodeLength ? QString(FCodeLength - S.size(), u'0') + S : S;
}

QString TFmKBKReferenceForm::maskedCode(const QString& Code) const {
    return rtl::FormatMaskText(FDisplayMask, formatCodeByMask(Code));
}

void TFmKBKReferenceForm::Init(bool MultiSelect, const QString& Params) {
    if (ReferenceName.isEmpty()) AssertionFailed(QStringLiteral("Property \"ReferenceName\" was not assigned"));
    auto require = [this](QString& property, const char* field, const char* name) {
        if (!property.isEmpty()) return;
        if (!cds->FindField(QString::fromLatin1(field)))
            AssertionFailed(QStringLiteral("Property \"%1\" was not assigned").arg(QString::fromLatin1(name)));
        property = QString::fromLatin1(field);
    };
    require(KeyField, "CODE", "KeyField");
    require(ParentKeyField, "PARENT_CODE", "ParentKeyField");
    // The caller's choice is set aside because CAPTION stands in ResultField while the base Init
    // runs. It comes back afterwards, or MASK_CODE replaces it if it was empty.
    const QString kept = ResultField;
    if (!cds->FindField(QStringLiteral("CAPTION"))) AssertionFailed(QStringLiteral("Field \"Caption\" was not found"));
    ResultField = QStringLiteral("CAPTION");
    Tree->ValueRoot = rtl::Variant(QStringLiteral("."));
    Tree->FilterFormatStr = QStringLiteral("'%s'");
    Tree->RootSelect = false;

    // the mask of the classifier in the session's budget
    FTreeMask.clear();
    const QString reply =
        qimlib::RunQuery(QStringLiteral("select tree_mask from codetype where budget_id = ? and name = ?"),
                         rtl::VarArrayOf({rtl::Variant((long long)SessionBudgetId()), rtl::Variant(ReferenceName)}));
    xmldom::Document doc;
    if (doc.loadXML(reply))
        for (xmldom::Node row = doc.documentElement().firstChild(); row; row = row.nextSibling())
            if (row.nodeType() == xmldom::NODE_ELEMENT) {
                // Just the first element row counts; a reply that does not load or has no row
                // leaves the mask empty.
                FTreeMask = row.getAttribute(QStringLiteral("TREE_MASK"));
                break;
            }
    // without a mask the codes are shown as they are and get no made-up parents
    FGroups = FTreeMask.isEmpty() ? QList<int>() : MaskGroups(FTreeMask);
    FCodeLength = 0;
    for (int g : FGroups) FCodeLength += g;
    FDisplayMask = DisplayMaskOf(FGroups);

    TFmCustomTreeReferenceForm::Init(MultiSelect, Params);

    ResultField = kept;
    if (ResultField.isEmpty()) {
        if (!cds->FindField(QStringLiteral("MASK_CODE")))
            AssertionFailed(QStringLiteral("Property \"ResultField\" was not assigned"));
        ResultField = QStringLiteral("MASK_CODE");
    }
}

void TFmKBKReferenceForm::RefreshQuery() {
    TFmCustomTreeReferenceForm::RefreshQuery();
    FillStorageCodes();
    PrepareParentCodes();
}

void TFmKBKReferenceForm::FillStorageCodes() {
    FCodes.clear();
    cds::TField* code = cds->FieldByName(QStringLiteral("CODE"));
    cds->DisableControls();
    for (cds->First(); !cds->Eof(); cds->Next()) FCodes.insert(code->AsString());
    cds->EnableControls();
}

void TFmKBKReferenceForm::PrepareParentCodes() {
    cds::TField* code = cds->FieldByName(QStringLiteral("CODE"));
    cds::TField* parentCode = cds->FieldByName(QStringLiteral("PARENT_CODE"));
    cds->DisableControls();
    try {
        // from the last group to the second: codes without a parent get the code with the
        // trailing groups set to zeros; made-up parents take part in the next rounds
        int tail = 0;
        // With groups 3, 2, 3, code 10203004 gets parent 10203000 in the first round (tail 3), and
        // that one gets 10200000 in the second (tail 5). The first group is not zeroed, so
        // 10200000 keeps an empty parent.
        for (qsizetype p = FGroups.size() - 1; p >= 1; --p) {
            tail += FGroups[p];
            // Collected beforehand, because the appends below add rows to the set being walked.
            QList<cds::TBookmark> visit;
            for (cds->First(); !cds->Eof(); cds->Next())
                if (!code->AsString().isEmpty() && parentCode->AsString().isEmpty()) visit << cds->Bookmark();
            for (cds::TBookmark b : visit) {
                cds->GotoBookmark(b);
                const QString c = code->AsString();
                const QString parent = c.size() < FCodeLength ? c : c.left(FCodeLength - tail) + QString(tail, u'0');
                // Equal when the code is shorter than the mask or its tail is already zeros; the
                // latter is tried again next round with a longer tail.
                if (parent == c) continue;
                if (!isValidCode(parent)) {
                    cds->Append();
                    code->SetAsString(parent);
                    cds->Post();
                    FCodes.insert(parent);
                    // Append moved the cursor to the new record, while the edit below must change
                    // the child.
                    cds->GotoBookmark(b);
                }
                cds->Edit();
                parentCode->SetAsString(parent);
                cds->Post();
            }
        }
        if (cds->Active()) cds->First();
    } catch (...) {
        cds->EnableControls();
        throw;
    }
    cds->EnableControls();
}

void TFmKBKReferenceForm::actSelectUpdate() {
    TFmCustomTreeReferenceForm::actSelectUpdate();
    if (!actSelect->isEnabled()) return;
    // In multiple selection a non-empty bookmark settles it; otherwise the current node must be a
    // known code.
    if (FMultiSelect && !Tree->Bookmark().isEmpty()) return;
    actSelect->setEnabled(isValidCode(rtl::VarToStr(Tree->ValueID())));
}

void TFmKBKReferenceForm::actSelAllBranchExecute() {
    if (isValidCode(rtl::VarToStr(Tree->ValueID()))) TFmCustomTreeReferenceForm::actSelAllBranchExecute();
}

} // namespace worga

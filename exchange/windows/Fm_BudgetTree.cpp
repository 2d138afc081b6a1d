/*
 * Shows the budgets of one financial year as a tree whose check boxes depend on the user's rights.
 * On show it works out those rights, hands the base form the query and the bookmark saved in the
 * session, and then corrects the check box of each node. Choosing writes the marks back to the
 * session, saves them, closes the dialog and refreshes the open document windows. Clearing takes
 * the same path with an empty set of marks.
 */
#include "exchange/windows/Fm_BudgetTree.h"

#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/engine/Fm_Custom.h"
#include "rtl/Exception.h"
#include "uikit/VirtualDBTree.h"
#include "xmldom/XmlDom.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidgetItem>

namespace exchange {

namespace {
const QString kUnit = QStringLiteral("Fm_BudgetTree");
const QString kClass = QStringLiteral("TFmBudgetTree");

// The attribute of every row of a query reply.
QStringList replyColumn(const QString& reply, const QString& attribute) {
    QStringList values;
    xmldom::Document d;
    d.loadXML(reply);
    // Nodes that are not elements, such as whitespace between rows, are skipped; the values keep
    // the order of the reply.
    for (xmldom::Node row = d.documentElement().firstChild(); row; row = row.nextSibling())
        if (row.nodeType() == xmldom::NODE_ELEMENT) values << row.getAttribute(attribute);
    return values;
}
} // namespace

TFmBudgetTree::TFmBudgetTree(QWidget* owner) : TFormCustomTree(owner) {
    setObjectName(QStringLiteral("FmBudgetTree"));
    setWindowTitle(QStringLiteral("Дерево бюджетов для фильтрации"));
    resize(560, 480);
    // These three fields match the columns that the query in FormShow selects.
    cdsData->AddField(QStringLiteral("ID"), cds::ftLargeint);
    cdsData->AddField(QStringLiteral("PARENT_ID"), cds::ftLargeint);
    cdsData->AddField(QStringLiteral("CAPTION"), cds::ftString, 2000);

    actClearAll = AddAction(QStringLiteral("actClearAll"), QStringLiteral("Очистить"));
    connect(actClearAll, &QAction::triggered, this, [this] { actClearAllExecute(); });
    btnClearAll = AddActionButton(pnlButton, QStringLiteral("btnClearAll"), actClearAll, 0);
    auto* buttons = static_cast<QHBoxLayout*>(pnlButton->layout());
    // The position is looked up at run time, so the clear button lands directly before the close
    // button whatever else the panel holds.
    buttons->insertWidget(buttons->indexOf(btnClose), btnClearAll);

    // FormCreate
    FAllBudgets = true;
    DBTree->SetLevelExpandedNodes(-1);
}

const QStringList& TFmBudgetTree::RefreshedWindows() {
    static const QStringList names = {QStringLiteral("FmMainLoad"),           QStringLiteral("FmPlatPorUnload"),
                                      QStringLiteral("FmPlatPorArhiv"),       QStringLiteral("FmExpScheduleUnload"),
                                      QStringLiteral("FmExpScheduleArhiv"),   QStringLiteral("FmPayDetailUnLoad"),
                                      QStringLiteral("FmPayDetailArhiv"),     QStringLiteral("FmRequestOrderUnLoad"),
                                      QStringLiteral("FmRequestOrderArhiv"),  QStringLiteral("FmReturnOrderUnLoad"),
                                      QStringLiteral("FmReturnOrderArhiv"),   QStringLiteral("FmPayDetailLineUnLoad"),
                                      QStringLiteral("FmPayDetailLineArhiv"), QStringLiteral("FmCancelReqOrderUnload"),
                                      QStringLiteral("FmCancelReqOrderArhiv")};
    return names;
}

// Counts the user's role rows that carry the right, so one role with it is enough and a reply
// without rows means no. A failure is raised again with the unit, class and method name rather
// than read as a missing right.
bool TFmBudgetTree::RigthBudgetAll() {
    try {
        qimlib::TRunQuery query;
        query.addLong(qimlib::User_Id);
        const QStringList n = replyColumn(
            query.Run(QStringLiteral(" select count( * ) N from USERROLES A  join USERROLE B on B.ID = A.USERROLE_ID  "
                                     "join roleright rr on rr.userrole_id=b.id  where A.SYSUSER_ID = ? and "
                                     "rr.sysright_name='Budgets.All'")),
            QStringLiteral("N"));
        return !n.isEmpty() && n.first().toLongLong() > 0;
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("RigthBudgetAll")); }
}

// The handler is detached while the rights are worked out, because it answers from FAllBudgets and
// FAllowedBudgets, which are in transition here. It is set again before the base form's own show
// step runs.
void TFmBudgetTree::FormShow() {
    OnNodeIsChecked = nullptr;
    FAllowedBudgets.clear();
    FAllBudgets = RigthBudgetAll();
    const rtl::Variant year = rtl::VarArrayOf({rtl::Variant(qimlib::Budget_Year)});
    if (!FAllBudgets) {
        // the year is bound, not written into the text
        qimlib::TRunQuery query;
        // Values are bound in the order of the question marks in the text: the year for FinYear
        // first, then the user for sysuser_id.
        query.addStr(qimlib::Budget_Year);
        query.addLong(qimlib::User_Id);
        FAllowedBudgets =
            replyColumn(query.Run(QStringLiteral(
                            " Select distinct B.Id, B.Parent_Id, B.Caption From Budget B join userbudget ub on "
                            "ub.budget_id=B.ID and ub.access_mode>0 Where B.FinYear = ? and ub.sysuser_id=?")),
                        QStringLiteral("ID"));
    }
    // the tree shows every budget of the year, also those the user may not choose
    SQLText = QStringLiteral(" Select distinct B.Id, B.Parent_Id, B.Caption From Budget B Where B.FinYear = ?");
    SQLTextParams = year;
    OnNodeIsChecked = [this](QObject* sender, const QString& id, const QString& text2, bool& checked) {
        DBTreeNodeIsChecked(sender, id, text2, checked);
    };
    // The saved choice must be in place before the base show step; DBTreeBeforePaint comes after
    // it because it walks the nodes that exist at that moment.
    SetBookmarkText(qimlib::FBudgetTree);
    TFormCustomTree::FormShow();
    DBTreeBeforePaint();
}

// With the allowed list 12 and 15, node 12 passes and node 13 does not; with the all-budgets right
// the list stays empty and is not needed.
void TFmBudgetTree::DBTreeNodeIsChecked(QObject*, const QString& id, const QString&, bool& checked) {
    checked = FAllBudgets || FAllowedBudgets.contains(id);
}

void TFmBudgetTree::DBTreeBeforePaint() {
    for (QTreeWidgetItem* node : DBTree->AllNodes()) {
        const QString key = DBTree->NodeKey(node);
        const bool box = FAllBudgets || FAllowedBudgets.contains(key);
        if (box == DBTree->NodeCheckable(node)) continue;
        if (box) {
            node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
            node->setCheckState(0, DBTree->Bookmark().contains(key) ? Qt::Checked : Qt::Unchecked);
        } else {
            node->setFlags(node->flags() & ~Qt::ItemIsUserCheckable);
            // Removing the flag only stops the user from ticking. Qt draws a box as long as the
            // check state role holds a value, so that value is emptied too.
            node->setData(0, Qt::CheckStateRole, QVariant());
        }
    }
}

void TFmBudgetTree::actSelectExecute() {
    TFormCustomTree::actSelectExecute();
    // Marks 12 and 15 are kept as "12,15". The session value must be set before SaveBudgetTree and
    // before the refreshes below, which run after the dialog has closed.
    qimlib::FBudgetTree = DBTree->Bookmark().join(u',');
    qimlib::SaveBudgetTree();
    done(QDialog::Accepted); // hidden, the placement kept
    // a failing refresh stops the rest; the choice is saved already
    for (const QString& name : RefreshedWindows())
        if (auto* window = qobject_cast<TFmCustom*>(qimexch::FindForm(name))) window->aRefreshExecute(nullptr);
}

// Ends in actSelectExecute, so clearing is not a mere untick: the empty choice is saved, the
// dialog closes and the open windows are refreshed.
void TFmBudgetTree::actClearAllExecute() {
    DBTree->BookmarkSelect(true, false);
    DBTree->Bookmark().clear();
    actSelectExecute();
}

} // namespace exchange

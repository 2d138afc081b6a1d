// The budget tree picker: the budgets of the login year as a tree with check
// boxes. The user ticks the budgets by which the document windows filter
// their lists; the choice goes into the session's budget list, is kept per
// user and per year, and the open document windows are refreshed at once.
// A user without the all-budgets right sees every budget of the year but may
// tick only the budgets open to him.
#pragma once

#include "Hulvi/Form_CustomTree.h"

#include <QStringList>

namespace exchange {

class TFmBudgetTree : public hulvi::TFormCustomTree {
    Q_OBJECT
public:
    explicit TFmBudgetTree(QWidget* owner = nullptr);

    QAction* actClearAll = nullptr;
    QPushButton* btnClearAll = nullptr;
    bool FAllBudgets = true;
    QStringList FAllowedBudgets;

    // Does the logged-in user hold the right "Budgets.All" (in any of his roles)?
    static bool RigthBudgetAll();
    // The windows refreshed after a choice, in this order (those open).
    static const QStringList& RefreshedWindows();

    void actSelectExecute() override;
    void actClearAllExecute();
    void DBTreeNodeIsChecked(QObject* sender, const QString& id, const QString& text2, bool& checked);
    // Which nodes carry a check box: every one with the all-budgets right, else the allowed ones.
    void DBTreeBeforePaint();

protected:
    void FormShow() override;
};

} // namespace exchange

// The payment-order unload window as the document windows shape it, for the
// engine's tests and its benchmark: the orders of status 16 of the session's
// budget not yet in the exchange archive, listed in a grid whose marks are
// what the unload takes.
#pragma once

#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "exchange/engine/Fm_PlatPor.h"
#include "exchange/engine/Un_PlatPorUnload.h"
#include "uikit/DBGridEh.h"

#include <QAction>
#include <QFrame>
#include <QLayout>
#include <limits>

class UnloadWindow : public exchange::TFmPlatPor {
public:
    explicit UnloadWindow(QWidget* owner = nullptr) : TFmPlatPor(owner, QStringLiteral("TFmPlatPorUnload")) {
        AddClassName(QStringLiteral("TFmPlatPorUnload"));
        Docs.setObjectName(QStringLiteral("cdsDoc"));
        Docs.FieldDefs().Add(QStringLiteral("ID"), cds::ftLargeint);
        Docs.FieldDefs().Add(QStringLiteral("DOCUMENTCLASS_ID"), cds::ftInteger);
        Docs.FieldDefs().Add(QStringLiteral("KEYDOCID"), cds::ftString, 40);
        Docs.FieldDefs().Add(QStringLiteral("VERSION"), cds::ftInteger);
        Docs.FieldDefs().Add(QStringLiteral("EXPLANATION"), cds::ftInteger);
        Docs.CreateDataSet();
        Grid = new uikit::TDBGridEh(PanelDoc);
        Grid->setObjectName(QStringLiteral("DocGrid"));
        PanelDoc->layout()->addWidget(Grid);
        FormCreate();
        connect(aExecute, &QAction::triggered, this, [] { exchange::TActionPlatPorUnLoad::aExecuteExecute(nullptr); });
    }
    void FormCreate() override {
        TFmPlatPor::FormCreate();
        FDocDataSet = &Docs;
        FDocGrid = Grid;
        FProgressBar = ProgressBar;
        FProgressBarMain = ProgressBarMain;
        FStatusBar = StatusBar;
    }
    void DoRefresh(QObject* sender) override {
        TFmPlatPor::DoRefresh(sender);
        qimlib::TQueryBuild build;
        qimlib::TRunQuery& q = *build;
        q.addStr(qimlib::Budget_Id);
        q.Run(Docs,
              QStringLiteral("Select P.Id, P.DocumentClass_Id, P.Id || P.DocumentClass_Id KeyDocId, P.Version, 0 "
                             "Explanation From PayOrder P Where P.DispStatus_Id = 16 And P.Budget_Id = ? And Not "
                             "Exists (Select Null From Exch_Document E Where E.Exch_DocumentRef = P.Id) Order By P.Id"),
              true);
        Grid->SetDataSet(&Docs);
    }
    // Marks the first count listed orders (all by default); returns how many are marked.
    int mark(int count = std::numeric_limits<int>::max()) {
        Grid->Bookmark().clear();
        for (Docs.First(); !Docs.Eof() && Grid->Bookmark().size() < count; Docs.Next())
            Grid->Bookmark().append(Docs.FieldByName("KEYDOCID")->AsString());
        return int(Grid->Bookmark().size());
    }
    cds::TClientDataSet Docs;
    uikit::TDBGridEh* Grid;
};

#pragma once
// Earlier days' documents added to a demo database, for the benchmarks that
// measure a day's work over a growing history.
#include "server/StandInServer.h"

#include <QDate>
#include <QString>

namespace bench {

// History rows [from, to) (ids going down from 90,000,000 and, for the
// attachments, from 80,000,000, so that what the day's work makes above them
// never meets a later size's rows): every tenth a credit (state 9, its attachment
// reconciled), the others executed orders (state 10, attachment in state 1
// as the reconciled orders of the demo keep it), 1,200 a day going back from
// the day before `day`. Payer and recipient of a demo order.
inline void AddHistory(qimserver::StandInServer& server, int from, int to, const QDate& day = QDate(2025, 12, 31)) {
    const QString n = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) ")
                          .arg(from)
                          .arg(to - 1);
    const QString date =
        QStringLiteral("date('%1', '-' || (1 + i / 1200) || ' days')").arg(day.toString(Qt::ISODate));
    server.exec(n + QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, "
                                   "Carry_Date, Version) SELECT 90000000 - i, NULL, CASE WHEN i % 10 = 0 THEN 24 ELSE "
                                   "13 END, CASE WHEN i % 10 = 0 THEN 9 ELSE 10 END, 100, ") +
                date + QStringLiteral(", 1 FROM n"));
    server.exec(n + QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, "
                                   "Carry_Date, Version) SELECT 80000000 - i, 90000000 - i, 5, CASE WHEN i % 10 = 0 "
                                   "THEN 2 ELSE 1 END, 100, ") +
                date + QStringLiteral(", 1 FROM n"));
    server.exec(n + QStringLiteral(
                        ", t AS (SELECT Pay_Acc_Id, Pay_Id, Pay_Account, Rec_Acc_Id, Rec_Id, Rec_Account FROM PayOrder "
                        "WHERE DocumentClass_Id = 13 AND Budget_Id = 10 ORDER BY Id LIMIT 1) INSERT INTO PayOrder (Id, "
                        "Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, Budget_Id, Doc_Number, "
                        "Doc_Date, Carry_Date, Amount, Pay_Acc_Id, Pay_Id, Pay_Account, Rec_Acc_Id, Rec_Id, "
                        "Rec_Account) SELECT 90000000 - i, 1, 90000000 - i, CASE WHEN i % 10 = 0 THEN 24 ELSE 13 END, "
                        "CASE WHEN i % 10 = 0 THEN 9 ELSE 10 END, 0, 10, 'H' || i, ") +
                date + QStringLiteral(", ") + date +
                QStringLiteral(", 100, t.Pay_Acc_Id, t.Pay_Id, t.Pay_Account, t.Rec_Acc_Id, t.Rec_Id, t.Rec_Account "
                               "FROM n, t"));
}

} // namespace bench

#pragma once
// Pieces the window benchmarks share: the dataset jobs the server got since
// its job log was cleared, and an empty dataset with another's data fields.
#include "bench/BenchTiming.h"
#include "QimLib/Kandri.h"
#include "cds/ClientDataSet.h"
#include "protocol/QueryKinds.h"
#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "server/StandInServer.h"
#include "support/Fm_Exception.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "xmldom/XmlDom.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace bench {

// The dataset jobs (compressed row replies) the server got since the log was cleared.
inline std::vector<QString> DataSetJobs(qimserver::StandInServer& server) {
    const QString action = QStringLiteral("action=\"") + QString::fromLatin1(protocol::queryAction(4)) + u'"';
    std::vector<QString> jobs;
    for (const auto& e : server.jobLog())
        if (e.job.startsWith(QLatin1String("<EXCHQUERY")) && e.job.contains(action)) jobs.push_back(e.job);
    return jobs;
}

// An empty dataset with the data fields of another.
inline std::unique_ptr<cds::TClientDataSet> Shaped(const cds::TClientDataSet& like) {
    auto ds = std::make_unique<cds::TClientDataSet>();
    for (int i = 0; i < like.FieldCount(); ++i) {
        cds::TField* f = like.Fields()[i];
        if (f->FieldKind() == cds::fkData) ds->AddField(f->FieldName(), f->DataType(), f->Size());
    }
    ds->CreateDataSet();
    return ds;
}

// A bench shows no dialog: an error or a message is printed, a question
// takes its default answer.
struct Quiet : uikit::DialogHandler {
    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d))
            std::printf("error: %s\n", e->MessageText().toUtf8().constData());
        else
            std::puts("unexpected dialog");
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString&, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton d) override {
        std::printf("message: %s\n", text.toUtf8().constData());
        return d;
    }
};

// Logs the demo user in to the stand-in's database `db` through a client
// settings file in `dir` (budget 10, work date 31.12.2025) and points the
// configuration folder at dir/cfg, which it returns; empty when the settings
// file cannot be written.
inline QString LogInDemo(qimserver::StandInServer& server, const QDir& dir, const QString& db) {
    server.options().jobLogReplyChars = 0;
    const QString ini = dir.filePath(QStringLiteral("Qim2Clnt.ini"));
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(rtl::StringToCp1251(QStringLiteral("SessionProvider=local:%1\r\nTransactEngine=local:%1\r\n").arg(db)));
    f.close();
    qimlib::InitializeServer(QStringLiteral("demo"), QStringLiteral("demo"), ini, rtl::EncodeDate(2025, 12, 31), 10);
    qimlib::Budget_Id = QStringLiteral("10");
    qimlib::Budget_Year = QStringLiteral("2025");
    qimlib::Work_Date = rtl::EncodeDate(2025, 12, 31);
    qimlib::User_Id = 1;
    zembo::Qim_Version = QStringLiteral("2.52.0.8");
    const QString cfg = dir.filePath(QStringLiteral("cfg"));
    zembo::DirConfig = cfg;
    return cfg;
}

// The medians of a path timed at growing sizes, each with the growth over the
// previous size and its bound (1.3x the size factor); whether every growth is
// within its bound.
inline bool PrintGrowth(const char* unit, const std::vector<std::pair<int, std::vector<double>>>& sizes) {
    bool ok = true;
    std::printf("%10s %10s %8s %8s\n", unit, "median s", "growth", "bound");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const double t = bench::Median(sizes[i].second);
        std::printf("%10d %10.2f", sizes[i].first, t);
        if (i > 0) {
            const double growth = t / bench::Median(sizes[i - 1].second);
            const double bound = 1.3 * double(sizes[i].first) / sizes[i - 1].first;
            std::printf(" %8.2f %8.2f", growth, bound);
            ok = ok && growth <= bound;
        }
        std::printf("\n");
    }
    return ok;
}

// The demo account the load's statements credit.
inline const QString kLoadAccount = QStringLiteral("03000000000");

inline QString FirstId(const QString& reply) {
    xmldom::Document d;
    d.loadXML(reply);
    const xmldom::Node row = d.documentElement().firstChild();
    return row ? row.getAttribute(QStringLiteral("ID")) : QString();
}

// The baseline: the calls the script makes. The whole statement is tried
// first (per line the look for the credit, the account, the "DOCUMENT"
// insert the server tries without keeping it), then made (the same three,
// the insert kept).
inline void Direct(const QString& prefix, int lines) {
    for (const bool trial : {true, false})
        for (int i = 0; i < lines; ++i) {
            const QString number = prefix + QString::number(i);
            const QString amount = QString::number((10000 + i) / 100.0);
            const QString exists = qimlib::RunQueryParams(
                QStringLiteral("Select P.Id From PayOrder P Where P.DocumentClass_Id = 24 And P.DispStatus_Id > -1 "
                               "And P.Pay_Account = ? And P.Doc_Number = ? And P.Rec_Account = ? And P.Doc_Date = ? "
                               "And Abs(P.Amount - ?) < 0.005"),
                rtl::VarArrayOf({rtl::Variant(QStringLiteral("40702810500000000777")), rtl::Variant(number),
                                 rtl::Variant(kLoadAccount), rtl::Variant(QStringLiteral("2025-12-31")),
                                 rtl::Variant(amount)}));
            if (!FirstId(exists).isEmpty()) continue;
            xmldom::Document acc;
            acc.loadXML(qimlib::RunQueryParams(QStringLiteral("Select A.Id, A.Org_Id From OrgAccount A Where "
                                                              "A.Account_Number = ?"),
                                               rtl::VarArrayOf({rtl::Variant(kLoadAccount)})));
            const xmldom::Node a = acc.documentElement().firstChild();
            QStringList pairs = {QStringLiteral("action"),      QStringLiteral("insert"),
                                 QStringLiteral("class"),       QStringLiteral("24"),
                                 QStringLiteral("Doc_Number"),  number,
                                 QStringLiteral("Doc_Date"),    QStringLiteral("2025-12-31"),
                                 QStringLiteral("Carry_Date"),  QStringLiteral("2025-12-31"),
                                 QStringLiteral("Amount"),      amount,
                                 QStringLiteral("Pay_Account"), QStringLiteral("40702810500000000777"),
                                 QStringLiteral("Rec_Account"), kLoadAccount,
                                 QStringLiteral("Rec_Acc_Id"),  a.getAttribute(QStringLiteral("ID")),
                                 QStringLiteral("Rec_Id"),      a.getAttribute(QStringLiteral("ORG_ID")),
                                 QStringLiteral("Description"), QStringLiteral("Зачисление по выписке банка"),
                                 QStringLiteral("UNIQUE_BY"),   QStringLiteral("Doc_Number,Rec_Account,Doc_Date,Pay_Account,Amount"),
                                 QStringLiteral("TRIAL"),       trial ? QStringLiteral("1") : QStringLiteral("0")};
            rtl::VariantList values;
            for (const QString& p : pairs) values.push_back(rtl::Variant(p));
            qimlib::ExecProc(QStringLiteral("DOCUMENT"), rtl::VarArrayOf(values));
        }
}

} // namespace bench

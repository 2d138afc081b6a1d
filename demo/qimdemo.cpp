// Demo client: logs in to the local server stand-in through the same session
// code the program uses, lists the budgets and counts the payment orders of
// the operating date by state (statement records share the table and are
// left out by their document class).
#include "QimLib/Kandri.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "server/LocalTransport.h"
#include "xmldom/XmlDom.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

using namespace qimlib;

static void printRows(QTextStream& out, const QString& reply, const QStringList& columns) {
    xmldom::Document doc;
    if (!doc.loadXML(reply))
        throw rtl::Exception(QStringLiteral("Ответ сервера не разобран: ") + doc.parseError().reason);
    const xmldom::NodeList rows = doc.documentElement().selectNodes(QStringLiteral(".//ROW"));
    for (int i = 0; i < rows.length(); ++i) {
        QStringList cells;
        for (const QString& c : columns) cells << rows.item(i).getAttribute(c);
        out << "  " << cells.join(QStringLiteral(" | ")) << '\n';
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qimserver::RegisterLocalTransport(); // "local:" settings run the server in this process
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: qimdemo Qim2Clnt.ini [user] [password]\n");
        return 2;
    }
    const QString ini = args[1];
    const QString user = args.size() > 2 ? args[2] : QStringLiteral("demo");
    const QString password = args.size() > 3 ? args[3] : QStringLiteral("demo");
    try {
        // The login window fills the session values; this client has none.
        const rtl::TDateTime workDate = rtl::Date();
        InitializeServer(user, password, ini, workDate, 10);
        Work_Date = workDate;
        Budget_Id = QStringLiteral("10");
        User_Name = user;
        out << "Вход выполнен: " << user << ", дата " << rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), Work_Date)
            << '\n';
        out << "Бюджеты:\n";
        printRows(out, RunQuery(QStringLiteral("Select Id, Caption, FinYear From Budget Order By Id")),
                  {QStringLiteral("ID"), QStringLiteral("CAPTION"), QStringLiteral("FINYEAR")});
        out << "Платёжные поручения операционного дня по состояниям:\n";
        rtl::Variant params =
            rtl::VarArrayOf({rtl::Variant(rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), Work_Date))});
        printRows(out,
                  RunQuery(QStringLiteral(
                               "Select S.Caption, Count(*) N, Sum(P.Amount) Total From PayOrder P "
                               "Join DispStatus S On S.Id = P.DispStatus_Id "
                               "Where P.DocumentClass_Id = 13 And P.Doc_Date = ? Group By S.Caption Order By 2 Desc"),
                           params),
                  {QStringLiteral("CAPTION"), QStringLiteral("N"), QStringLiteral("TOTAL")});
        FinalizeServer();
        KandriFinalization();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qimdemo: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Demo client: logs in to the local server stand-in through the same session
// code the program uses, lists the budgets and counts the payment orders of
// the operating date by state (statement records share the table and are
// left out by their document class; orders already unloaded are counted as
// unloaded, not by the state they were unloaded in).
#include "QimLib/Kandri.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"
#include "server/LocalTransport.h"
#include "xmldom/XmlDom.h"

#include <QCoreApplication>

namespace console = rtl::console;
using namespace qimlib;

namespace {

const QString kTool = QStringLiteral("qimdemo");
const QString kUsage = QStringLiteral("Использование: qimdemo ФАЙЛ_НАСТРОЕК [ПОЛЬЗОВАТЕЛЬ] [ПАРОЛЬ]\n"
                                      "Входит на сервер, названный в файле настроек (Qim2Clnt.ini), перечисляет\n"
                                      "бюджеты и считает платёжные поручения операционного дня по состояниям.\n"
                                      "  -h, --help   эта справка");

// One text line per row; columns listed in money are amounts, printed in the
// platform's money format (thousands grouped, two decimals).
void printRows(const QString& reply, const QStringList& columns, const QStringList& money = {}) {
    xmldom::Document doc;
    if (!doc.loadXML(reply))
        throw rtl::Exception(QStringLiteral("Ответ сервера не разобран: ") + doc.parseError().reason);
    const xmldom::NodeList rows = doc.documentElement().selectNodes(QStringLiteral(".//ROW"));
    for (int i = 0; i < rows.length(); ++i) {
        QStringList cells;
        for (const QString& c : columns) {
            QString v = rows.item(i).getAttribute(c);
            rtl::Currency amount;
            if (money.contains(c) && rtl::TryStrToCurr(v, amount, rtl::InvariantFormatSettings()))
                v = rtl::FormatCurr(QStringLiteral(",0.00"), amount);
            cells << v;
        }
        console::Print(stdout, QStringLiteral("  ") + cells.join(QStringLiteral(" | ")));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qimserver::RegisterLocalTransport(); // "local:" settings run the server in this process
    const QStringList args = app.arguments().mid(1);
    QStringList plain;
    if (const int rc = console::PlainArguments(args, kTool, kUsage, 1, 3, plain); rc >= 0) return rc;
    const QString ini = plain[0];
    const QString user = plain.size() > 1 ? plain[1] : QStringLiteral("demo");
    const QString password = plain.size() > 2 ? plain[2] : QStringLiteral("demo");
    try {
        // The login window fills the session values; this client has none.
        const rtl::TDateTime workDate = rtl::Date();
        InitializeServer(user, password, ini, workDate, 10);
        Work_Date = workDate;
        Budget_Id = QStringLiteral("10");
        User_Name = user;
        console::Print(stdout, QStringLiteral("Вход выполнен: %1, дата %2")
                                   .arg(user, rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), Work_Date)));
        console::Print(stdout, QStringLiteral("Бюджеты:"));
        printRows(RunQuery(QStringLiteral("Select Id, Caption, FinYear From Budget Order By Id")),
                  {QStringLiteral("ID"), QStringLiteral("CAPTION"), QStringLiteral("FINYEAR")});
        console::Print(stdout, QStringLiteral("Платёжные поручения операционного дня по состояниям:"));
        const rtl::Variant params =
            rtl::VarArrayOf({rtl::Variant(rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), Work_Date))});
        printRows(RunQuery(QStringLiteral("Select Case When P.ExtStatus_Id = 1 Then E.Caption Else S.Caption End "
                                          "Caption, Count(*) N, Sum(P.Amount) Total From PayOrder P "
                                          "Join DispStatus S On S.Id = P.DispStatus_Id "
                                          "Join ExtStatus E On E.Id = P.ExtStatus_Id "
                                          "Where P.DocumentClass_Id = 13 And P.Doc_Date = ? "
                                          "Group By 1 Order By 2 Desc"),
                           params),
                  {QStringLiteral("CAPTION"), QStringLiteral("N"), QStringLiteral("TOTAL")}, {QStringLiteral("TOTAL")});
        FinalizeServer();
        KandriFinalization();
    } catch (const std::exception& e) { return console::Fail(kTool, rtl::ExceptionText(e), 1); }
    return console::Finish(kTool);
}

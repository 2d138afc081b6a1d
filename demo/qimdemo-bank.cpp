// Demo bank: reads the exchange files that the demo unload wrote (one line
// per payment order: exchange number, number, date, amount, payer account,
// ...) and answers them as a bank would, with one account statement (ED211,
// built through Paxel) per payer account: a debit line per order, every
// n-th order refused (TurnoverKind 9, the demo bank's mark), and one credit
// line to the account. The statements go into the load window's input
// folder. Paxel must be registered (the demo's install step does it).
#include "olecom/OleCom.h"
#include "rtl/CodePage.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>

namespace console = rtl::console;

namespace {

const QString kTool = QStringLiteral("qimdemo-bank");
const QString kUsage =
    QStringLiteral("Использование: qimdemo-bank КАТАЛОГ_ОБМЕНА КАТАЛОГ_ВЫПИСОК [--refuse-every N] [--orders N]\n"
                   "Читает файлы обмена (*.txt) выгруженных платёжных поручений и пишет в каталог выписок по\n"
                   "одной выписке ED211 на счёт плательщика; каждое N-е поручение (по умолчанию 7) отклоняется.\n"
                   "--orders ограничивает число поручений, на которые дан ответ (по умолчанию все).\n"
                   "  -h, --help   эта справка");

// Filled by position in main, so the order of the fields matters: five texts taken from columns 0,
// 1, 2, 4 and 6 of a line, then the amount from column 3. The dates stay text until dateOf parses
// them.
struct Order {
    QString exchNumber, number, date, payer, payee;
    double amount = 0;
};

// A dot anywhere in the text selects the form: "05.03.2024" is read day first, "2024-03-05" year
// first. Only the first ten characters count, so a time after the date is ignored. An invalid date
// throws, which ends the run with exit code 1.
rtl::TDateTime dateOf(const QString& text) {
    const QDate d = text.contains(u'.') ? QDate::fromString(text.left(10), QStringLiteral("dd.MM.yyyy"))
                                        : QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) throw rtl::Exception(QStringLiteral("Неверная дата: ") + text);
    return rtl::EncodeDate(rtl::Word(d.year()), rtl::Word(d.month()), rtl::Word(d.day()));
}

// Wraps an amount as a currency variant, so sums reach the statement object as currency and not as
// floating point.
rtl::Variant money(double v) { return rtl::Variant(rtl::Currency::FromDouble(v)); }

} // namespace

// Works in two passes: all orders are collected by payer account first, because one account's
// orders may be spread over several files and still share one statement. Wrong arguments return 2,
// an exception 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList plain;
    int refuseEvery = 7;
    // -1 means no limit; the option itself accepts only 1 and up, so the two cannot be confused.
    int limit = -1;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (console::IsHelpOption(a)) return console::Help(kTool, kUsage);
        // An option that comes last, without its value, does not match here and is reported below
        // as an unknown key.
        if ((a == QLatin1String("--refuse-every") || a == QLatin1String("--orders")) && i + 1 < args.size()) {
            bool ok = false;
            const int n = args[++i].toInt(&ok);
            // Refusing 0 also protects the remainder by refuseEvery further down from a division
            // by zero.
            if (!ok || n < 1) return console::Fail(kTool, QStringLiteral("%1 needs a positive number").arg(a), 2);
            (a == QLatin1String("--orders") ? limit : refuseEvery) = n;
            continue;
        }
        // A lone "-" passes as an ordinary argument.
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1)
            return console::Fail(kTool, QStringLiteral("неизвестный ключ: %1\n%2").arg(a, kUsage), 2);
        plain << a;
    }
    if (plain.size() != 2) return console::Fail(kTool, kUsage, 2);
    try {
        // The orders of the exchange files, by payer account, in file order.
        QMap<QString, QList<Order>> byAccount;
        const QDir in(plain[0]);
        int count = 0;
        // Sorting by name fixes the order of reading, on which both the --orders limit and the
        // choice of refused orders depend.
        for (const QString& name : in.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            rtl::TReadFile f(in.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) throw rtl::Exception(QStringLiteral("Не открыт файл ") + f.fileName());
            const QStringList lines = rtl::Cp1251ToString(f.readAll()).split(QStringLiteral("\r\n"));
            // Starts at 1 because the first line of a file is not taken as an order.
            for (int i = 1; i < lines.size(); ++i) {
                const QStringList v = lines[i].split(u'|');
                // Column 6 is the highest one read, so seven fields are required. This also drops
                // the empty piece after a final line break.
                if (v.size() < 7) continue;
                // The count runs across files. The break leaves only the current file; later files
                // are still opened, but stop here at their first full line.
                if (limit >= 0 && count >= limit) break;
                Order o{v[0], v[1], v[2], v[4], v[6], v[3].toDouble()};
                byAccount[o.payer].append(o);
                ++count;
            }
        }
        rtl::MakeFolder(plain[1], true);
        int statements = 0, refused = 0, credits = 0, n = 0;
        // The map iterates by account in sorted order, so statement numbers follow the accounts
        // and not the files.
        for (auto it = byAccount.cbegin(); it != byAccount.cend(); ++it) {
            const QList<Order>& orders = it.value();
            // The list holds at least one order, since an account enters the map only with an
            // append. The first order's date dates the whole statement.
            const rtl::TDateTime day = dateOf(orders.first().date);
            olecom::ComPtr<olecom::ComObject> ed = olecom::CreateOleObject(QStringLiteral("Paxel.ED211"));
            using olecom::PutProperty;
            PutProperty(ed.get(), QStringLiteral("EDNo"), rtl::Variant(++statements));
            PutProperty(ed.get(), QStringLiteral("EDDate"), rtl::Variant::FromDate(day));
            PutProperty(ed.get(), QStringLiteral("EDAuthor"), rtl::Variant(QStringLiteral("4525000000")));
            PutProperty(ed.get(), QStringLiteral("EDReceiver"), rtl::Variant(QStringLiteral("4525000001")));
            PutProperty(ed.get(), QStringLiteral("AbstractDate"), rtl::Variant::FromDate(day));
            PutProperty(ed.get(), QStringLiteral("Acc"), rtl::Variant(it.key()));
            double debit = 0;
            for (const Order& o : orders) {
                rtl::Variant line = olecom::CallMethod(ed.get(), QStringLiteral("addTransInfo"));
                rtl::IDispatchLike* t = line.ToDispatch();
                // The counter is not reset per account. With 7 and a first account of five orders,
                // the second order of the next account is the refused one; with 1, every order is
                // refused.
                const bool refuse = ++n % refuseEvery == 0;
                PutProperty(t, QStringLiteral("AccDocNo"), rtl::Variant(o.number));
                PutProperty(t, QStringLiteral("DC"), rtl::Variant(QStringLiteral("1")));
                PutProperty(t, QStringLiteral("Sum"), money(o.amount));
                PutProperty(t, QStringLiteral("PayerPersonalAcc"), rtl::Variant(o.payer));
                PutProperty(t, QStringLiteral("PayeePersonalAcc"), rtl::Variant(o.payee));
                PutProperty(t, QStringLiteral("TurnoverKind"),
                            rtl::Variant(refuse ? QStringLiteral("9") : QStringLiteral("1")));
                // The reference ties the line to the order it answers by exchange number, date and
                // author; the author is the same code as the receiver of the statement.
                rtl::Variant ref = olecom::GetProperty(t, QStringLiteral("EDRefID"));
                PutProperty(ref.ToDispatch(), QStringLiteral("EDNo"), rtl::Variant(o.exchNumber.toInt()));
                PutProperty(ref.ToDispatch(), QStringLiteral("EDDate"), rtl::Variant::FromDate(dateOf(o.date)));
                PutProperty(ref.ToDispatch(), QStringLiteral("EDAuthor"), rtl::Variant(QStringLiteral("4525000001")));
                // A refused order keeps its line in the statement but is left out of the debit
                // total.
                if (refuse)
                    ++refused;
                else
                    debit += o.amount;
            }
            // One credit to the account: a refund from a supplier.
            const double credit = 1000.0 + statements;
            // The credit line reverses the direction: the account is now the payee. Amount and
            // document number follow the statement number, so the first statement gets 1001 and
            // 701.
            rtl::Variant line = olecom::CallMethod(ed.get(), QStringLiteral("addTransInfo"));
            rtl::IDispatchLike* t = line.ToDispatch();
            PutProperty(t, QStringLiteral("AccDocNo"), rtl::Variant(QStringLiteral("%1").arg(700 + statements)));
            PutProperty(t, QStringLiteral("DC"), rtl::Variant(QStringLiteral("2")));
            PutProperty(t, QStringLiteral("Sum"), money(credit));
            PutProperty(t, QStringLiteral("PayerPersonalAcc"), rtl::Variant(QStringLiteral("40702810500000000777")));
            PutProperty(t, QStringLiteral("PayeePersonalAcc"), rtl::Variant(it.key()));
            PutProperty(t, QStringLiteral("TurnoverKind"), rtl::Variant(QStringLiteral("1")));
            ++credits;
            PutProperty(ed.get(), QStringLiteral("DebetSum"), money(debit));
            PutProperty(ed.get(), QStringLiteral("CreditSum"), money(credit));
            PutProperty(ed.get(), QStringLiteral("EnterBal"), money(1000000.0));
            // With orders of 100 and 250, the second refused, the first statement closes at
            // 1000000 - 100 + 1001 = 1000901.
            PutProperty(ed.get(), QStringLiteral("OutBal"), money(1000000.0 - debit + credit));
            olecom::CallMethod(ed.get(), QStringLiteral("makeXML"));
            // The account is part of the file name and a unique map key, so two statements of one
            // run never share a name.
            olecom::CallMethod(ed.get(), QStringLiteral("SaveToFile"),
                               {rtl::Variant(QDir(plain[1]).filePath(QStringLiteral("ED211_%1.xml").arg(it.key())))});
        }
        // The order count includes the refused ones. Without any orders no statement is written
        // and the line shows zeros.
        console::Print(stdout, QStringLiteral("Банк: %1 выписок ED211, %2 платёжных поручений (%3 отказано), %4 "
                                              "зачислений")
                                   .arg(statements)
                                   .arg(count)
                                   .arg(refused)
                                   .arg(credits));
    } catch (const std::exception& e) { return console::Fail(kTool, rtl::ExceptionText(e), 1); }
    return console::Finish(kTool);
}

#include "DemoData.h"

#include "Db.h"
#include "StandInServer.h"

#include <QList>
#include <algorithm>
#include <map>
#include <QStringList>
#include <random>
#include <stdexcept>
#include <variant>
#include <vector>

namespace qimserver {

// Creates or replaces a user, then rewrites his list of budgets. It begins no transaction of its
// own, because createDemoData calls it inside an open one, where a second BEGIN would fail.
void addUser(StandInServer& server, long long id, const QString& login, const QString& password,
             const QString& realName, const QList<long long>& budgets) {
    sqlite3* db = server.database();
    // On a conflict with an existing key, REPLACE deletes the old row and inserts a new one, so a
    // column not named here falls back to its default instead of keeping its value.
    Stmt u(db, "INSERT OR REPLACE INTO SysUser (Id, Login, RealName, Password_Digest) VALUES (?, ?, ?, ?)");
    u.bind(1, id).bind(2, login).bind(3, realName).bind(4, StandInServer::passwordDigest(password));
    u.exec();
    // The old rows go first, so that the list passed in becomes the whole list: a budget missing
    // from it is dropped, and an empty list leaves the user with none.
    Stmt d(db, "DELETE FROM UserBudget WHERE SysUser_Id = ?");
    d.bind(1, id);
    d.exec();
    for (long long b : budgets) {
        Stmt ub(db, "INSERT INTO UserBudget (SysUser_Id, Budget_Id, Access_Mode) VALUES (?, ?, 3)");
        ub.bind(1, id).bind(2, b);
        ub.exec();
    }
}

namespace {

// An INSERT prepared once and then called like a function for each row. Arguments go to the
// question marks from left to right, so a call must pass exactly as many as the statement has, in
// the order of the marks and not of the column list where constants stand between them.
struct Ins {
    Stmt st;
    Ins(sqlite3* db, const QString& sql) : st(db, sql) {}
    template <typename... A> void operator()(const A&... a) {
        // SQLite numbers parameters from 1. The fold over the comma operator evaluates left to
        // right, so i++ gives the first argument 1, the second 2 and so on.
        int i = 1;
        (bindOne(i++, a), ...);
        st.exec();
        // SQLite refuses to bind to a statement that was stepped and not reset, so without this
        // the second row could not be bound. When exec throws, this is skipped and the statement
        // is just finalised as the exception leaves the owning function.
        st.reset();
    }
    void bindOne(int i, long long v) { st.bind(i, v); }
    void bindOne(int i, int v) { st.bind(i, v); }
    void bindOne(int i, double v) { st.bind(i, v); }
    // A null QString is stored as SQL NULL, an empty but non-null one as an empty string. The
    // calls below pass QString() where a column should stay NULL.
    void bindOne(int i, const QString& v) { st.bind(i, v); }
    // String literals in the argument list arrive here after decaying from arrays; they hold
    // Cyrillic text and are therefore read as UTF-8.
    void bindOne(int i, const char* v) { st.bind(i, QString::fromUtf8(v)); }
    // Lets a call write nullptr for NULL in a column that other calls fill with a number, such as
    // the parent of a budget.
    void bindOne(int i, std::nullptr_t) { st.bindNull(i); }
};

const char* const kCities[] = {"Новосибирск", "Бердск", "Искитим", "Обь", "Куйбышев"};
// Indexed by i % 8 in the order loop, so the divisor has to follow the number of entries here.
const char* const kPurposes[] = {
    "Оплата по договору поставки канцелярских товаров",
    "Оплата коммунальных услуг за текущий месяц",
    "Оплата услуг связи",
    "Перечисление заработной платы",
    "Оплата по контракту на ремонт кровли",
    "Авансовый платёж по договору на обслуживание",
    "Оплата горюче-смазочных материалов",
    "Возмещение командировочных расходов",
};
// Indexed modulo 8 both when a recipient is created and when an order names him. Recipient 10 is
// entry 2 followed by " 11" in both places, so the name in the order equals the one in Org.
const char* const kOrgWords[] = {"ООО \"Сибирь-Сервис\"", "АО \"Теплосеть\"",    "ООО \"Канцторг\"",
                                 "ИП Петров А.В.",        "ПАО \"Связьинформ\"", "ООО \"СтройРемонт\"",
                                 "МУП \"Водоканал\"",     "ООО \"Топливо\""};

// A string of n random decimal digits, leading zeros included, or an empty one for n of 0. It
// advances the shared generator, so another length or an extra call changes every value drawn
// after it.
QString digits(std::mt19937& rng, int n) {
    QString s;
    std::uniform_int_distribution<int> d(0, 9);
    for (int i = 0; i < n; ++i) s += QChar(u'0' + d(rng));
    return s;
}

} // namespace

// Writes the base data in one transaction and then, if asked, the other documents in a second. The
// rows have fixed ids and are plain inserts, so it expects a database that has the tables but none
// of these rows yet.
void createDemoData(StandInServer& server, const DemoOptions& o) {
    sqlite3* db = server.database();
    // The only source of chance: the same seed and options give the same data again in the same
    // build. Adding, removing or moving a draw changes all that follow.
    std::mt19937 rng(o.seed);
    // Dates are stored as text in the form 2024-03-05, which sorts and compares in calendar order.
    const QString day = o.operDate.toString(Qt::ISODate);
    const QString year = QString::number(o.operDate.year());
    // Declared before the prepared statements, so on an exception they are destroyed first and the
    // rollback runs with none of them still open.
    Transaction t(db);

    // dictionaries
    Ins cls(db, QStringLiteral("INSERT INTO DocumentClass (Id, Caption) VALUES (?, ?)"));
    // Holds a caption for every class that the document rows of all three steps carry, including
    // 11, 118, 221 and 222, which only readyOtherDemoDocumentsForWindows creates. A new class used
    // below needs its entry here.
    const std::pair<int, const char*> classes[] = {{5, "Выписка по платёжному поручению"},
                                                   {11, "Заявка на оплату расходов"},
                                                   {13, "Платёжное поручение"},
                                                   {24, "Приложение к выписке (зачисление)"},
                                                   {43, "Заявка на возврат по доходам"},
                                                   {75, "Заявка на списание средств спецсчёта"},
                                                   {80, "Заявка на возврат по источникам"},
                                                   {114, "Уведомление об уточнении"},
                                                   {118, "Заявка на кассовый расход по источникам"},
                                                   {148, "Расходное расписание"},
                                                   {149, "Реестр расходных расписаний"},
                                                   {182, "Запрос на аннулирование"},
                                                   {194, "Заявка на получение наличных АУ/БУ"},
                                                   {195, "Заявка на оплату расходов АУ/БУ"},
                                                   {198, "Уведомление об уточнении АУ/БУ"},
                                                   {221, "Расшифровка остатков"},
                                                   {222, "Расшифровка остатков АУ/БУ"},
                                                   {12002, "Операции с целевыми субсидиями"}};
    for (auto [id, cap] : classes) cls(id, cap);
    Ins ds(db, QStringLiteral("INSERT INTO DispStatus (Id, Caption) VALUES (?, ?)"));
    // One list serves both orders and their attachments, which use different ids for the same
    // outcome: an executed order is 10 and its attachment 1, a declined order 7 and its attachment
    // 11.
    const std::pair<int, const char*> statuses[] = {{-1, "Удалён"},
                                                    {1, "В обработке"},
                                                    {6, "Включён в расписание"},
                                                    {7, "Отказан"},
                                                    {9, "Не сверен"},
                                                    {10, "Исполнен"},
                                                    {11, "Отказ"},
                                                    {13, "Новый"},
                                                    {16, "Готов к выгрузке"},
                                                    {21, "В расходном расписании"},
                                                    {58, "Принят"},
                                                    {86, "Готов (АУ/БУ)"}};
    for (auto [id, cap] : statuses) ds(id, cap);
    Ins es(db, QStringLiteral("INSERT INTO ExtStatus (Id, Caption) VALUES (?, ?)"));
    es(0, "Не выгружен");
    es(1, "Выгружен");
    Ins orr(db, QStringLiteral("INSERT INTO OrgRole (Id, Caption) VALUES (?, ?)"));
    orr(16, "Получатель пояснений");
    orr(18, "Учреждение АУ");
    orr(19, "Учреждение БУ");
    Ins oat(db, QStringLiteral("INSERT INTO OrgAccType (Id, Caption) VALUES (?, ?)"));
    // Institutions' accounts (5000 and up) are made with type 3 and recipients' (6000 and up) with
    // type 1; the copies that readyOtherDemoDocumentsForWindows makes get type 5.
    const std::pair<int, const char*> accTypes[] = {{1, "Расчётный счёт"},
                                                    {2, "Счёт бюджета"},
                                                    {3, "Лицевой счёт получателя"},
                                                    {5, "Лицевой счёт учреждения"},
                                                    {7, "Лицевой счёт администратора"},
                                                    {8, "Счёт УФК"},
                                                    {9, "Счёт по источникам"}};
    for (auto [id, cap] : accTypes) oat(id, cap);
    Ins pg(db, QStringLiteral("INSERT INTO PayGround (Id, Name) VALUES (?, ?)"));
    // Ids 1 to 3 here and in PayType are what 1 + i % 3 yields in the documents, so both tables
    // need these three rows.
    pg(1, "ТП");
    pg(2, "ЗД");
    pg(3, "БФ");
    Ins pt(db, QStringLiteral("INSERT INTO PayType (Id, Name) VALUES (?, ?)"));
    pt(1, "НС");
    pt(2, "ПЕ");
    pt(3, "АВ");

    // budgets: two years, a tree in the current one
    Ins bud(db, QStringLiteral("INSERT INTO Budget (Id, Caption, Parent_Id, FinYear, BudgKind, Org_Id, CurDate) VALUES "
                               "(?, ?, ?, ?, 2, 100, ?)"));
    // Budget 10 is the root of the current year's tree, with 11 and 12 below it; 20 repeats its
    // caption for the year before. Orders go only to 10 and 11, the two budgets given to the demo
    // user.
    bud(10, "Областной бюджет", nullptr, year, day);
    bud(11, "Бюджет города Бердска", 10LL, year, day);
    bud(12, "Бюджет Искитимского района", 10LL, year, day);
    bud(20, "Областной бюджет", nullptr, QString::number(o.operDate.year() - 1),
        o.operDate.addYears(-1).toString(Qt::ISODate));

    // users and rights
    addUser(server, 1, o.user, o.password, QStringLiteral("Демо Пользователь"), {10, 11});
    Ins role(db, QStringLiteral("INSERT INTO UserRole (Id, Caption) VALUES (?, ?)"));
    role(1, "Операционист");
    Ins roles(db, QStringLiteral("INSERT INTO UserRoles (SysUser_Id, UserRole_Id) VALUES (?, ?)"));
    roles(1LL, 1LL);
    Ins right(db, QStringLiteral("INSERT INTO RoleRight (UserRole_Id, SysRight_Name) VALUES (?, ?)"));
    right(1LL, "Orgs.All");
    right(1LL, "OrgAccounts.All");
    right(1LL, "Documents.All");
    Ins dca(db,
            QStringLiteral("INSERT INTO DocClassAccess (SysUser_Id, DocumentClass_Id, AccessMode) VALUES (?, ?, ?)"));
    // Class access is a row per class; the demo user gets one for orders (13), credits (24) and
    // order attachments (5), the three classes this function creates.
    dca(1LL, 13LL, 3LL);
    dca(1LL, 24LL, 3LL);
    dca(1LL, 5LL, 3LL);

    // banks (one region: the first four digits of every BIC agree)
    Ins bank(db, QStringLiteral("INSERT INTO Bank (Id, Bic, Name, City_Name, CorAccount) VALUES (?, ?, ?, ?, ?)"));
    // The BICs run from 045004010 for bank 1 in steps of 7 to 045004073 for bank 10. The order
    // loop repeats this formula with ri % 10, and recipient ri's account is at bank 1 + ri % 10,
    // so the two agree as long as both formulas and the count of ten are changed together.
    for (int i = 0; i < 10; ++i)
        bank(1 + i, QStringLiteral("0450040%1").arg(10 + i * 7, 2, 10, QLatin1Char('0')),
             QStringLiteral("Банк %1").arg(i + 1), kCities[i % 5], QStringLiteral("301018100000000000%1").arg(10 + i));

    // organisations and accounts
    Ins org(db,
            QStringLiteral("INSERT INTO Org (Id, Name, Caption, Description, TaxCode, Kpp) VALUES (?, ?, ?, ?, ?, ?)"));
    Ins acc(db,
            QStringLiteral(
                "INSERT INTO OrgAccount (Id, Account_Number, Org_Id, OrgAccType_Id, Bank_Id, Open_Date, Close_Date, "
                "Description, Keeper_Id, Executer_Id) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)"));
    // The user is fixed to 1 in the statement, so the call passes only the row id and the account.
    Ins uoa(db, QStringLiteral("INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) VALUES (?, 1, ?)"));
    org(100, "01001", "Министерство финансов области", "Финансовый орган", "5406010101", "540601001");
    org(300, "03001", "УФК по области", "Орган казначейства", "5406030303", "540601001");
    Ins roleOf(db, QStringLiteral("INSERT INTO OrgRoles (Org_Id, OrgRole_Id) VALUES (?, ?)"));
    // The number of institutions also stands as a plain 50 in createOtherDemoDocuments and as the
    // ranges 2000 to 2049 and 5000 to 5049 in readyOtherDemoDocumentsForWindows; changing it here
    // alone breaks those links.
    const int payers = 50;
    const int recipients = 400;
    for (int i = 0; i < payers; ++i) {
        // Organisation 2000 + i owns account 5000 + i. The equal offset lets an order fill Pay_Id
        // and Pay_Acc_Id from one index, for example 2007 and 5007 for institution 7.
        const long long id = 2000 + i;
        org(id, QStringLiteral("%1").arg(10100 + i), QStringLiteral("Учреждение № %1").arg(i + 1),
            QStringLiteral("Государственное учреждение № %1").arg(i + 1), QStringLiteral("54%1").arg(digits(rng, 8)),
            QStringLiteral("540%1").arg(digits(rng, 6)));
        acc(5000 + i, QStringLiteral("03%1").arg(digits(rng, 9)), id, 3LL, 1LL,
            o.operDate.addYears(-3).toString(Qt::ISODate), QStringLiteral("Лицевой счёт учреждения %1").arg(i + 1),
            300LL, 300LL);
        // The demo user holds the account of every institution, so the accounts by themselves hide
        // none of the orders from him.
        uoa(i + 1, 5000LL + i);
    }
    for (int i = 0; i < recipients; ++i) {
        // The same pairing as for institutions: organisation 3000 + i owns account 6000 + i. The
        // ranges stay apart only while there are at most 1000 of either kind.
        const long long id = 3000 + i;
        org(id, QStringLiteral("%1").arg(20000 + i),
            QString::fromUtf8(kOrgWords[i % 8]) + QStringLiteral(" %1").arg(i + 1), QString(),
            QStringLiteral("54%1").arg(digits(rng, 8)), QStringLiteral("540%1").arg(digits(rng, 6)));
        acc(6000 + i, QStringLiteral("40702810%1").arg(digits(rng, 12)), id, 1LL, 1LL + i % 10,
            o.operDate.addYears(-5).toString(Qt::ISODate), QString(), nullptr, nullptr);
        // Recipients 0, 50, 100 and so on up to 350 get role 16, eight of the 400.
        if (i % 50 == 0) roleOf(id, 16LL);
    }

    // classifiers and code masks
    Ins kes(db, QStringLiteral("INSERT INTO Kes (Id, Code, Parent_Code, Budget_Id, Description, Anal_Kind, Direction) "
                               "VALUES (?, ?, ?, 10, ?, ?, ?)"));
    // Used twice: as rows of Kes and, modulo 10, as the codes and descriptions of order lines, so
    // each line's code exists in the dictionary. The divisor depends on there being ten entries.
    const std::pair<const char*, const char*> kesCodes[] = {{"211", "Заработная плата"},
                                                            {"212", "Прочие выплаты"},
                                                            {"213", "Начисления на выплаты по оплате труда"},
                                                            {"221", "Услуги связи"},
                                                            {"222", "Транспортные услуги"},
                                                            {"223", "Коммунальные услуги"},
                                                            {"225", "Работы, услуги по содержанию имущества"},
                                                            {"226", "Прочие работы, услуги"},
                                                            {"310", "Увеличение стоимости основных средств"},
                                                            {"340", "Увеличение стоимости материальных запасов"}};
    int kid = 1;
    // The parent code is the first two characters, so 211, 212 and 213 all come under 21. Ids are
    // handed out in list order from 1.
    for (auto [code, desc] : kesCodes) kes(kid++, code, QString::fromLatin1(code).left(2), desc, 2LL, 1LL);
    Ins kfsr(
        db, QStringLiteral("INSERT INTO Kfsr (Id, Code, Parent_Code, Budget_Id, Description) VALUES (?, ?, ?, 10, ?)"));
    kfsr(1, "0104", "01", "Функционирование органов власти");
    kfsr(2, "0709", "07", "Другие вопросы в области образования");
    kfsr(3, "0901", "09", "Стационарная медицинская помощь");
    Ins kvr(db,
            QStringLiteral("INSERT INTO Kvr (Id, Code, Parent_Code, Budget_Id, Description) VALUES (?, ?, ?, 10, ?)"));
    kvr(1, "111", "11", "Фонд оплаты труда");
    kvr(2, "244", "24", "Прочая закупка товаров, работ и услуг");
    Ins kadm(db, QStringLiteral(
                     "INSERT INTO Kadm (Id, Code, Parent_Code, Budget_Id, Description) VALUES (?, ?, NULL, 10, ?)"));
    kadm(1, "010", "Министерство финансов");
    kadm(2, "020", "Министерство образования");
    Ins ct(db,
           QStringLiteral("INSERT INTO CodeType (Name, Tree_Mask, Tree_Mask_Length, Budget_Id) VALUES (?, ?, ?, 10)"));
    // In each row the last number is the sum of the mask's digits and the length of that
    // dictionary's codes: 22 gives 4, as in 0104, and 111 gives 3, as in 244.
    ct("KES", "111", 3LL);
    ct("KFSR", "22", 4LL);
    ct("KVR", "111", 3LL);
    ct("KADM", "3", 3LL);
    Ins bm(db, QStringLiteral("INSERT INTO budgetmask (name, budget_id) VALUES (?, 10)"));
    bm("Маска областного бюджета");

    // payment orders of the operating date
    Ins doc(db, QStringLiteral("INSERT INTO Document (Id, Parent_Id, DocumentClass_Id, DispStatus_Id, Amount, "
                               "Carry_Date, Version) VALUES (?, ?, ?, ?, ?, ?, 1)"));
    // Constants stand among the question marks (version 1, class 13, a NULL remark and others).
    // The long call in the order loop matches the marks only, so a new column has to be put at the
    // same place in the column list, the values and the call.
    Ins po(db, QStringLiteral("INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                              "ExtStatus_Id, Budget_Id, Doc_Number, Doc_Date, "
                              "Amount, Description, Remark, Pay_Code, Pay_Id, Pay_Acc_Id, Pay_Account, Pay_CorAccount, "
                              "Pay_Bic, Pay_Name, Pay_TaxCode, Pay_Kpp, "
                              "Rec_Id, Rec_Acc_Id, Rec_Account, Rec_CorAccount, Rec_Bic, Rec_Name, Rec_TaxCode, "
                              "Rec_Kpp, Cash_Income, BankOper_Id, Carry_Date, "
                              "Ground_Id, PayType_Id, VAT, Author_Id, Region) VALUES (?, 1, ?, 13, ?, ?, ?, ?, ?, ?, "
                              "?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, 1, 0)"));
    Ins line(db, QStringLiteral("INSERT INTO PayOrderLine (PayOrder_Id, Amount, Kesr_Code, Kfsr_Code, Kcsr_Code, "
                                "Kvr_Code, Kadm_Code, Description) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    // Each register starts with an amount of 0, because its orders are not known yet; the UPDATE
    // after the order loop sets the real sum.
    Ins roll(db, QStringLiteral(
                     "INSERT INTO PayRoll (Id, DispStatus_Id, Doc_Number, Doc_Date, Amount) VALUES (?, 16, ?, ?, 0)"));
    Ins rollDoc(db, QStringLiteral("INSERT INTO PayRollDoc (Doc_Id, PayRoll_Id) VALUES (?, ?)"));
    Ins att(db, QStringLiteral("INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                               "ExtStatus_Id, Budget_Id, Doc_Number, "
                               "Doc_Date, Amount, Carry_Date) VALUES (?, 1, ?, 5, ?, 0, ?, ?, ?, ?, ?)"));
    // Packet 1 is fixed here and must agree with the LastPacket of 1 written to ExchNumbering, or
    // the counters and the archive would tell different stories.
    Ins arch(db, QStringLiteral("INSERT INTO Exch_Document (Exch_Name, Exch_Date, Exch_Packet, Exch_Number, "
                                "Exch_DocumentRef, Exch_ClassRef, "
                                "Exch_Restore, Exch_Create_UserRef) VALUES ('PP_DEMO', ?, 1, ?, ?, 13, 0, 1)"));
    for (int r = 0; r < 10; ++r) roll(500 + r, QString::number(r + 1), day);

    // A draw of 0 to 99 read as a percentage: pct(rng) < 30 holds for 30 values in 100. Both
    // bounds are inclusive, which is also why the index distributions below end at the count minus
    // 1.
    std::uniform_int_distribution<int> pct(0, 99);
    // Amounts are drawn as whole hundredths and divided by 100 afterwards, so none has more than
    // two decimals.
    std::uniform_int_distribution<long long> cents(10000, 25000000); // 100.00 .. 250 000.00
    std::uniform_int_distribution<int> payer(0, payers - 1);
    std::uniform_int_distribution<int> rec(0, recipients - 1);
    // One counter for the Document ids of orders, attachments and credits alike. It is raised
    // before use, so the first document is 100001.
    long long docId = 100000;
    // attachments and credit rows: ids after the orders' own (10000 + i)
    long long otherId = std::max<long long>(900000, 10000LL + o.payOrders);
    // Orders already unloaded: each budget's in a first packet of its own,
    // numbered as the server numbers packets (per budget, date and format).
    std::map<long long, long long> archived; // budget -> documents in its packet 1
    for (int i = 0; i < o.payOrders; ++i) {
        const long long id = 10000 + i;
        // One draw decides the state: 0 to 4 unloaded, 5 to 9 executed, 10 to 12 declined, 13 and
        // 14 deleted, 15 to 19 new. The remaining 80 in 100 keep the values set just below, ready
        // and not yet unloaded.
        const int p = pct(rng);
        long long status = 16;
        long long ext = 0;
        if (p < 5) {
            status = 16;
            ext = 1;
        } // already unloaded
        else if (p < 10)
            status = 10; // executed
        else if (p < 13)
            status = 7; // declined
        else if (p < 15)
            status = -1; // deleted
        else if (p < 20)
            status = 13; // new, not ready
        const double amount = double(cents(rng)) / 100.0;
        // Each draw is a statement of its own, which fixes the order in which the generator is
        // used; inside one argument list that order would be left to the compiler.
        const int pi = payer(rng);
        const int ri = rec(rng);
        const long long budget = pct(rng) < 85 ? 10 : 11;
        const long long bankOper = pct(rng) < 3 ? 3 : 1;
        doc(++docId, nullptr, 13LL, status, amount, nullptr);
        // Kept apart because docId moves on when the order gets an attachment, and the attachment
        // needs the order's document as its parent.
        const long long orderDoc = docId;
        // Derived from the index and not drawn, so all orders of one institution show the same
        // number: index 7 gives 03000000007. The documents of the other classes build theirs the
        // same way.
        const QString payAcc = QStringLiteral("03%1").arg(pi, 9, 10, QLatin1Char('0'));
        // The carry date is set only for executed and declined orders and is NULL for the rest.
        // VAT is the part contained in the amount at 20 percent, rounded to hundredths: 120.00
        // gives 20.00 and 100.00 gives 16.67.
        po(id, orderDoc, status, ext, budget, QString::number(i + 1), day, amount,
           QString::fromUtf8(kPurposes[i % 8]) + QStringLiteral(" № %1").arg(i + 1),
           QStringLiteral("%1").arg(10100 + pi), 2000LL + pi, 5000LL + pi, payAcc,
           QStringLiteral("40102810445370000043"), QStringLiteral("045004010"),
           QStringLiteral("Учреждение № %1").arg(pi + 1), QStringLiteral("54%1").arg(pi, 8, 10, QLatin1Char('0')),
           QStringLiteral("540601001"), 3000LL + ri, 6000LL + ri,
           QStringLiteral("40702810%1").arg(ri, 12, 10, QLatin1Char('0')),
           QStringLiteral("301018100000000000%1").arg(10 + ri % 10),
           QStringLiteral("0450040%1").arg(10 + (ri % 10) * 7, 2, 10, QLatin1Char('0')),
           QString::fromUtf8(kOrgWords[ri % 8]) + QStringLiteral(" %1").arg(ri + 1),
           QStringLiteral("54%1").arg(ri, 8, 10, QLatin1Char('0')),
           QStringLiteral("540%1").arg(ri, 6, 10, QLatin1Char('0')), bankOper,
           status == 10 || status == 7 ? day : QString(), 1LL + i % 3, 1LL + i % 3,
           double(qRound64(amount * 20.0 / 120.0 * 100.0)) / 100.0);
        // About 30 in 100 orders are split into one to three lines; the others have none, so
        // readers of the data meet both cases.
        if (pct(rng) < 30) {
            const int n = 1 + pct(rng) % 3;
            double rest = amount;
            for (int k = 0; k < n; ++k) {
                // Each line but the last takes half of what is left, rounded to hundredths, and
                // the last takes the remainder, so the lines add up to the order's amount. 100.00
                // in three lines becomes 50.00, 25.00 and 25.00; a single line takes it all.
                const double a = k + 1 == n ? rest : double(qRound64(rest / 2.0 * 100.0)) / 100.0;
                rest -= a;
                // The code index moves with k, so the lines of one order have different codes, and
                // the description comes from the same entry as the code.
                line(id, a, kesCodes[(i + k) % 10].first, "0104", QStringLiteral("99000%1").arg(k), "244", "010",
                     kesCodes[(i + k) % 10].second);
            }
        }
        // Every tenth order among the first 5000 goes into a register, whatever its state, and the
        // ten registers take turns: order index 120 gives 12, hence register 502. No register gets
        // more than 50 orders.
        if (i % 10 == 0 && i / 10 < 500) rollDoc(id, 500LL + (i / 10) % 10);
        // An executed or declined order gets an attachment for its whole amount: a Document row
        // whose parent is the order's document, and a class 5 row in PayOrder pointing at that new
        // document. The order's own state and the attachment's have to be chosen as a pair.
        if (status == 10 || status == 7) {
            doc(++docId, orderDoc, 5LL, status == 10 ? 1LL : 11LL, amount, day);
            att(++otherId, docId, status == 10 ? 1LL : 11LL, budget, QString::number(i + 1), day, amount, day);
        }
        // A budget seen for the first time starts at 0 in the map, so its archived orders are
        // numbered 1, 2, 3 without gaps, separately from the other budget's.
        if (ext == 1) arch(day, ++archived[budget], id);
    }
    // Has to run after the loop, when all register rows exist. A register may have no orders, as
    // 505 to 509 do when only 50 orders are made; sum gives NULL there and coalesce turns it into
    // 0.
    execSql(db, QStringLiteral("UPDATE PayRoll SET Amount = (SELECT coalesce(sum(P.Amount), 0) FROM PayRollDoc D "
                               "JOIN PayOrder P ON P.Id = D.Doc_Id WHERE D.PayRoll_Id = PayRoll.Id)"));
    // The numbering counters know the packets the archive rows above belong
    // to, so that the next unload of the format in each budget gets the next
    // packet number.
    Ins numbering(db, QStringLiteral("INSERT INTO ExchNumbering (Budget_Id, Oper_Date, Format, LastPacket, LastDoc) "
                                     "VALUES (?, ?, 'PP_DEMO', 1, ?)"));
    // After the loop each count equals the last number given in that budget's packet: 12 archived
    // orders give LastPacket 1 and LastDoc 12. A budget with no unloaded order is not in the map
    // and gets no counter row.
    for (const auto& [budget, count] : archived) numbering(budget, day, count);

    // credit statement attachments (class 24) not yet reconciled
    Ins credit(db, QStringLiteral("INSERT INTO PayOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, "
                                  "ExtStatus_Id, Budget_Id, Doc_Number, "
                                  "Doc_Date, Amount, Description, Pay_Name, Rec_Name, Rec_Account, Carry_Date) VALUES "
                                  "(?, 1, ?, 24, 9, 0, 10, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Fifty credits in state 9. They get no attachments, so nothing covers their amounts and they
    // count as still to be reconciled. They continue the docId and otherId counters, which keeps
    // them clear of the orders and their attachments.
    for (int i = 0; i < 50; ++i) {
        const double amount = double(cents(rng)) / 100.0;
        doc(++docId, nullptr, 24LL, 9LL, amount, day);
        credit(++otherId, docId, QString::number(900 + i), day, amount, QStringLiteral("Зачисление средств по выписке"),
               QString::fromUtf8(kOrgWords[i % 8]), QStringLiteral("Учреждение № %1").arg(i % payers + 1),
               QStringLiteral("03%1").arg(i % payers, 9, 10, QLatin1Char('0')), day);
    }
    // Must come before the next call, which begins its own transaction. From here the base data
    // stays even if the other documents fail.
    t.commit();
    if (o.otherDocuments > 0) createOtherDemoDocuments(server, o);
}

namespace {

using Value = std::variant<long long, double, QString, std::nullptr_t>;

// One row of table with the named columns (a few hundred rows in all).
void insertRow(sqlite3* db, const char* table, const std::vector<std::pair<const char*, Value>>& columns) {
    // Builds the INSERT from the column names and one question mark per column. Names and table go
    // into the SQL text as they are and must be constants of this code; the values are bound. At
    // least one column is needed, as an empty list is not valid SQL.
    QStringList names, marks;
    for (const auto& c : columns) {
        names += QString::fromLatin1(c.first);
        marks += QStringLiteral("?");
    }
    Stmt st(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(QString::fromLatin1(table), names.join(u','), marks.join(u',')));
    int i = 1;
    for (const auto& c : columns) {
        // Tries the alternatives in turn and binds with the matching type; what is left is
        // nullptr, which becomes NULL. An alternative added to Value needs a branch of its own
        // here, or it would be stored as NULL.
        if (const auto* v = std::get_if<long long>(&c.second))
            st.bind(i, *v);
        else if (const auto* d = std::get_if<double>(&c.second))
            st.bind(i, *d);
        else if (const auto* t = std::get_if<QString>(&c.second))
            st.bind(i, *t);
        else
            st.bindNull(i);
        ++i;
    }
    st.exec();
}

// The highest id in use, or 0 for an empty table, so that a counter raised before use can start
// from it.
long long maxId(sqlite3* db, const char* table) {
    Stmt q(db, QStringLiteral("SELECT coalesce(max(Id), 0) FROM %1").arg(QString::fromLatin1(table)));
    // An aggregate without GROUP BY yields one row even for an empty table, so the result of step
    // needs no test.
    q.step();
    return q.i64(0);
}

} // namespace

// Moves the rows of createOtherDemoDocuments into other states, gives them accounts, and adds the
// budget orders, source requests and balance breakdowns made from existing rows. It finds its rows
// by fixed id ranges and classes, so both other steps must have run before. It is meant for one
// run: a second would insert the same ids again.
void readyOtherDemoDocumentsForWindows(StandInServer& server) {
    sqlite3* db = server.database();
    Transaction t(db);
    // The order matters. Accounts 5100 to 5149 are copied first (5007 becomes 5107, its number now
    // starting with 20), since the updates refer to them. Organisation and account come from one
    // remainder: row 2000012 gets 2012 and 5112, a matching pair. PayRequest must be in state 13
    // before the last two statements, which select on it. Their id offsets of 1000000 and 2000000
    // and the amounts raised by 1 and 2 keep the copies apart from the request they come from.
    for (const char* sql :
         {"INSERT INTO OrgAccount (Id, Account_Number, Org_Id, OrgAccType_Id, Bank_Id, Open_Date, Description) "
          "SELECT Id + 100, '20' || substr(Account_Number, 3), Org_Id, 5, Bank_Id, Open_Date, "
          "'Лицевой счёт АУ/БУ' FROM OrgAccount WHERE Id BETWEEN 5000 AND 5049",
          "INSERT INTO UserOrgAccount (Id, SysUser_Id, OrgAccount_Id) SELECT 100000 + Id, 1, Id FROM OrgAccount "
          "WHERE Id BETWEEN 5100 AND 5149",
          "UPDATE AubucashRequest SET DispStatus_Id = 86, Pay_Id = 2000 + Id % 50, Pay_Acc_Id = 5100 + Id % 50",
          "UPDATE PayDetail SET DispStatus_Id = 86, Org_Acc_Id = 5100 + Org_Id - 2000 WHERE DocumentClass_Id = 198",
          "UPDATE PayRequest SET DispStatus_Id = 13, TaxPayment = 1, Pay_Id = 2000 + Id % 50, Pay_Acc_Id = 5100 + "
          "Id % 50",
          "UPDATE TargetGrantOper SET DispStatus_Id = 58",
          // the accounts of the institutions, so that a user holding some of them sees their documents
          "UPDATE PayDetail SET Org_Acc_Id = 5100 + Org_Id - 2000 WHERE DocumentClass_Id = 114 AND Org_Id BETWEEN "
          "2000 AND 2049",
          "UPDATE CancelReqOrder SET Org_Acc_Id = 5100 + Org_Id - 2000 WHERE Org_Id BETWEEN 2000 AND 2049",
          "UPDATE ExpScheduleRegistry SET Org_Acc_Id = 5100 + Org_Id - 2000 WHERE Org_Id BETWEEN 2000 AND 2049",
          "UPDATE IncOrder SET Pay_Id = 2000 + Id % 50, Pay_Acc_Id = 5100 + Id % 50",
          "UPDATE SrcOrder SET Admin_Id = 2000 + Id % 50, Admin_Account_Id = 5100 + Id % 50",
          "INSERT INTO unspentfundsdecode (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, "
          "Budget_Id, Doc_Number, Doc_Date, Amount, Org_Id, Org_Acc_Id, Org_Name) SELECT 9100000 + Id, 1, 9100000 + "
          "Id, 221 + Id % 2, 16, 0, 10, 'НС-' || (Id - 4999), (SELECT Max(Doc_Date) FROM PayDetail), 1000 + Id, "
          "Org_Id, Id + 100, 'Учреждение' FROM OrgAccount WHERE Id BETWEEN 5000 AND 5005",
          // a budget order and a source request beside each special-funds request
          "INSERT INTO BudgOrder (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, Budget_Id, "
          "Doc_Number, Doc_Date, Amount, Description, OrgAccount_Id, Recipient_Id, Estimate_Id, Ground_Id, "
          "PayType_Id, Rec_Name, Code_Type_Income) SELECT Id + 1000000, 1, Document_Id + 1000000, 11, 13, 0, "
          "Budget_Id, 'Б-' || Doc_Number, Doc_Date, Amount + 1, 'Заявка на оплату расходов', Pay_Acc_Id, Pay_Id, 7, "
          "Ground_Id, PayType_Id, Rec_Name, '1' FROM PayRequest WHERE DocumentClass_Id = 75 AND DispStatus_Id = 13",
          "INSERT INTO SrcRequest (Id, Version, Document_Id, DocumentClass_Id, DispStatus_Id, ExtStatus_Id, "
          "Budget_Id, Doc_Number, Doc_Date, Amount, Description, Pay_Acc_Id, Pay_Id, Pay_Name, Ground_Id, "
          "PayType_Id, Rec_Name) SELECT Id + 2000000, 1, Document_Id + 2000000, 118, 13, 0, Budget_Id, 'И-' || "
          "Doc_Number, Doc_Date, Amount + 2, 'Заявка на кассовый расход по источникам', Pay_Acc_Id, Pay_Id, "
          "Pay_Name, Ground_Id, PayType_Id, Rec_Name FROM PayRequest WHERE DocumentClass_Id = 75 AND DispStatus_Id "
          "= 13"}) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied before it is freed, as SQLite allocated it and leaves the
            // release to the caller. The exception then leaves the loop, and the transaction's
            // destructor undoes the statements already run.
            const QString text = QString::fromUtf8(error ? error : "");
            sqlite3_free(error);
            throw std::runtime_error(text.toStdString());
        }
    }
    t.commit();
}

// Writes n rounds, each with a document or group of documents for every class handled here.
// Nothing is random: numbers, amounts and institutions follow from the round i. The rows refer to
// organisations 2000 to 2049 and 100 and to grounds and pay types 1 to 3, so the base data must be
// there first.
void createOtherDemoDocuments(StandInServer& server, const DemoOptions& o) {
    sqlite3* db = server.database();
    const QString day = o.operDate.toString(Qt::ISODate);
    const int n = o.otherDocuments;
    Transaction t(db);
    // Ids after every id the payment orders, attachments and credit rows use.
    long long docId = maxId(db, "Document");
    // One counter for the rows of all the document tables below, so an id occurs in only one of
    // them. With the usual number of orders the first one is 2000001.
    long long id = std::max<long long>(maxId(db, "PayOrder"), 2000000);
    // Shared by PayDetailLine and TGOperLine and started from 0, so it counts on both tables
    // having no rows yet.
    long long lineId = 0;
    // Inserts the Document row and returns its id. Calling it is a write, not a lookup: each call
    // makes one more document.
    const auto header = [&](long long cls, double amount) {
        insertRow(db, "Document",
                  {{"Id", ++docId},
                   {"DocumentClass_Id", cls},
                   {"DispStatus_Id", 16LL},
                   {"Amount", amount},
                   {"Version", 1LL}});
        return docId;
    };
    // The columns every document row carries.
    const auto common = [&](long long rowId, long long cls, const QString& number, double amount,
                            const QString& description) -> std::vector<std::pair<const char*, Value>> {
        // Building this list already inserts the Document row through header, so it is called once
        // for each row that will really be written. Document_Id must stay third: the registry code
        // below reads it back by position 2.
        return {{"Id", rowId},
                {"Version", 1LL},
                {"Document_Id", header(cls, amount)},
                {"DocumentClass_Id", cls},
                {"DispStatus_Id", 16LL},
                {"ExtStatus_Id", 0LL},
                {"Budget_Id", 10LL},
                {"Doc_Number", number},
                {"Doc_Date", day},
                {"Amount", amount},
                {"Description", description}};
    };
    // Appends the class's own columns to a copy of the common ones. It replaces nothing: a name
    // present in both lists would stand twice in the INSERT.
    const auto with = [](std::vector<std::pair<const char*, Value>> a,
                         const std::vector<std::pair<const char*, Value>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The same code as the Name of organisation 2000 + i % 50: round 53 gives 10103, the
    // institution with id 2003.
    const auto institution = [](int i) { return QStringLiteral("%1").arg(10100 + i % 50); };
    const auto personal = [](int i) { return QStringLiteral("03%1").arg(i % 50, 9, 10, QLatin1Char('0')); };
    // k tells the documents of one round apart. It runs from 1 to 12 and adds at most 444, less
    // than the step of 1000 between rounds, so the full amounts do not repeat: i = 2 with k = 4
    // gives 3148.5, and no other pair does.
    const auto amountOf = [](int i, int k) { return double(1000 * (i + 1) + 37 * k) + 0.5; };

    for (int i = 0; i < n; ++i) {
        // a notice of the treasury with destination and source lines, and its line rows
        const long long notice = ++id;
        const double a = amountOf(i, 1);
        // The notice is its own title: Title_Id equals its Id. Its line rows carry the same
        // Title_Id with ids of their own, which is how the two kinds of row in this table differ.
        insertRow(
            db, "PayDetail",
            with(common(notice, 114, QStringLiteral("У-%1").arg(i + 1), a, QStringLiteral("Уведомление об уточнении")),
                 {{"Title_Id", notice},
                  {"Org_Id", 2000LL + i % 50},
                  {"Org_Code", institution(i)},
                  {"Org_Account", personal(i)},
                  {"Org_Description", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                  {"Admin_Code", QStringLiteral("010")},
                  {"Admin_Account", QStringLiteral("04511%1").arg(i, 15, 10, QLatin1Char('0'))},
                  {"Admin_Ofk_Code", QStringLiteral("03001")},
                  {"Org_Ofk_Code", QStringLiteral("03001")}}));
        for (int k = 0; k < 3; ++k) {
            const bool source = k == 2;
            // ready like their notice, so that the notice's window lists them
            std::vector<std::pair<const char*, Value>> line = {{"Id", ++id},
                                                               {"Version", 1LL},
                                                               {"Document_Id", header(114, source ? a : a / 2)},
                                                               {"DocumentClass_Id", 114LL},
                                                               {"DispStatus_Id", 16LL},
                                                               {"ExtStatus_Id", 0LL},
                                                               {"Budget_Id", 10LL},
                                                               {"Doc_Number", QStringLiteral("У-%1/%2").arg(i + 1).arg(k + 1)},
                                                               {"Doc_Date", day},
                                                               {"Title_Id", notice},
                                                               {"Line_Num", 1LL + k % 2},
                                                               {"Amount", source ? a : a / 2}};
            // A row names the columns of its own side only, Src or Dst; those of the other side
            // are left out of the INSERT.
            if (source)
                line = with(line, {{"SrcKfsr_Code", QStringLiteral("0104")},
                                   {"SrcDescription", QStringLiteral("Уточняемый платёж")}});
            else
                line = with(line, {{"DstKd_Code", QStringLiteral("2110%1").arg(k)},
                                   {"DstRec_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                                   {"DstDescription", QStringLiteral("Строка %1").arg(k + 1)}});
            insertRow(db, "PayDetail", line);
            // Each line is stored a second time in the line table. PayDetail_Id there is the
            // notice, not the line's own PayDetail row.
            insertRow(db, "PayDetailLine",
                      {{"Id", ++lineId},
                       {"PayDetail_Id", notice},
                       {"Amount", source ? a : a / 2},
                       {"Line_Num", 1LL + k % 2},
                       {"Is_Source_Line", source ? 1LL : 0LL},
                       {"Rec_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                       {"Rec_Account", personal(i)}});
        }

        // a notice of an AU/BU institution with one line
        const long long aubu = ++id;
        // Unlike the notice above, this one has no Title_Id and no line rows in PayDetail: its
        // single line exists only in PayDetailLine and carries the whole amount.
        insertRow(db, "PayDetail",
                  with(common(aubu, 198, QStringLiteral("УА-%1").arg(i + 1), amountOf(i, 2),
                              QStringLiteral("Уведомление АУ/БУ")),
                       {{"Org_Id", 2000LL + i % 50},
                        {"Org_Code", institution(i)},
                        {"Org_Account", personal(i)},
                        {"Org_Ofk_Code", QStringLiteral("03001")}}));
        insertRow(db, "PayDetailLine",
                  {{"Id", ++lineId},
                   {"PayDetail_Id", aubu},
                   {"Amount", amountOf(i, 2)},
                   {"Line_Num", 1LL},
                   {"Is_Source_Line", 0LL},
                   {"Rec_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)}});

        // a target grant operation with two lines
        const long long oper = ++id;
        insertRow(db, "TargetGrantOper",
                  with(common(oper, 12002, QStringLiteral("ЦС-%1").arg(i + 1), amountOf(i, 3),
                              QStringLiteral("Операция с целевыми субсидиями")),
                       {{"Org_Id", 2000LL + i % 50}, {"Org", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)}}));
        // The two lines halve the operation's amount, so they add up to it: 1111.5 in round 0
        // gives 555.75 twice.
        for (int k = 0; k < 2; ++k)
            insertRow(db, "TGOperLine",
                      {{"Id", ++lineId},
                       {"TGOper_Id", oper},
                       {"Kesr_Code", QStringLiteral("24%1").arg(k + 1)},
                       {"Pay_Amt", amountOf(i, 3) / 2}});

        // a cancellation request
        insertRow(db, "CancelReqOrder",
                  with(common(++id, 182, QStringLiteral("А-%1").arg(i + 1), amountOf(i, 4),
                              QStringLiteral("Запрос на аннулирование")),
                       {{"Org_Id", 2000LL + i % 50},
                        {"Org_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                        {"Org_Account", personal(i)},
                        // the codes of the cancelled requests ("ZМ" with a Cyrillic letter)
                        {"PayDoc_Code", QString::fromUtf8(i % 4 == 0   ? "ZR"
                                                          : i % 4 == 1 ? "ZS"
                                                          : i % 4 == 2 ? "ZМ"
                                                                       : "ZV")},
                        {"PayDoc_Doc_Number", QString::number(i + 1)},
                        {"PayDoc_Doc_Date", day},
                        {"PayDoc_Description", QStringLiteral("Оплата по договору № %1").arg(i + 1)}}));

        // an AU/BU cash request: every other one a title with two documents
        const long long cls = i % 2 ? 195 : 194;
        const long long title = ++id;
        // Builds the title and its documents alike. With k = 0 the row id is the title's own, so
        // it points at itself; k = 1 and 2 point at the title and differ from it in amount, while
        // all three share one number. Each call also inserts a Document row through common.
        const auto cash = [&](long long rowId, int k) {
            return with(common(rowId, cls, QStringLiteral("Н-%1").arg(i + 1), amountOf(i, 5 + k),
                               QStringLiteral("Заявка АУ/БУ")),
                        {{"Title_Id", title},
                         {"Client_Code", institution(i)},
                         {"Pay_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                         {"Pay_Account", personal(i)},
                         {"Kesr_Code", QStringLiteral("211")},
                         {"Ground_Id", 1LL + i % 3},
                         {"PayType_Id", 1LL + i % 3}});
        };
        insertRow(db, "AubucashRequest", cash(title, 0));
        // Even rounds are class 194 and give a title with two documents; odd rounds are class 195
        // and give a single row that is its own title.
        if (i % 2 == 0)
            for (int k = 1; k <= 2; ++k) insertRow(db, "AubucashRequest", cash(++id, k));

        // returns: of income, of sources and of special account funds
        insertRow(db, "IncOrder",
                  with(common(++id, 43, QStringLiteral("ВД-%1").arg(i + 1), amountOf(i, 8),
                              QStringLiteral("Возврат по доходам")),
                       {{"Pay_Org_Code", institution(i)},
                        {"Pay_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                        {"Pay_Account", personal(i)},
                        {"Admin_Org_Name", QStringLiteral("Министерство финансов области")}}));
        insertRow(db, "SrcOrder",
                  with(common(++id, 80, QStringLiteral("ВИ-%1").arg(i + 1), amountOf(i, 9),
                              QStringLiteral("Возврат по источникам")),
                       {{"Admin_Org_Code", QStringLiteral("01001")},
                        {"Admin_Name", QStringLiteral("Министерство финансов области")},
                        {"Admin_Account", QStringLiteral("02511%1").arg(i, 15, 10, QLatin1Char('0'))},
                        {"Org_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)}}));
        // readyOtherDemoDocumentsForWindows later makes one budget order and one source request
        // from each of these class 75 rows, so their number sets the number of those too. The ids
        // of payer and account are also filled in there.
        insertRow(db, "PayRequest",
                  with(common(++id, 75, QStringLiteral("СС-%1").arg(i + 1), amountOf(i, 10),
                              QStringLiteral("Списание средств спецсчёта")),
                       {{"Pay_Code", institution(i)},
                        {"Pay_Name", QStringLiteral("Учреждение № %1").arg(i % 50 + 1)},
                        {"Pay_Account", personal(i)},
                        {"Rec_Name", QStringLiteral("ООО \"Канцторг\"")},
                        {"Ground_Id", 1LL},
                        {"PayType_Id", 1LL}}));

        // an expenditure schedule, and every other one a registry holding it
        // and the schedule before it
        const long long schedule = ++id;
        // Kept in a variable because the registry below needs the Document_Id generated inside it.
        const auto scheduleRow = with(common(schedule, 148, QStringLiteral("Р-%1").arg(i + 1), amountOf(i, 11),
                                             QStringLiteral("Расходное расписание")),
                                      {{"Title_Id", schedule},
                                       {"Main_Id", 100LL},
                                       {"Rec_Id", 2000LL + i % 50},
                                       {"Assign_Amt1", amountOf(i, 11)}});
        insertRow(db, "ExpSchedule", scheduleRow);
        // Odd rounds make a registry for two schedules, this round's and the one before. Rounds 0
        // and 1 share the first registry, 2 and 3 the second; with an odd n the last schedule is
        // in none.
        if (i % 2 == 1) {
            const long long registry = ++id;
            const auto registryRow = common(registry, 149, QStringLiteral("РР-%1").arg(i / 2 + 1), amountOf(i, 12),
                                            QStringLiteral("Реестр расходных расписаний"));
            insertRow(db, "ExpScheduleRegistry",
                      with(registryRow, {{"MainOrg_Id", 100LL}, {"Org_Id", 2000LL + i % 50}}));
            // Position 2 is Document_Id in the list built by common. Reordering that list would
            // make this take another value, or throw where the column does not hold a long long.
            const long long registryDoc = std::get<long long>(registryRow[2].second);
            // The previous schedule cannot be found by subtracting from the id, as the other
            // documents of a round use the same counter. The nearest lower id in this table is the
            // schedule of round i - 1.
            Stmt last(db, "SELECT Document_Id FROM ExpSchedule WHERE Id < ? ORDER BY Id DESC LIMIT 1");
            last.bind(1, schedule);
            std::vector<long long> slaves = {std::get<long long>(scheduleRow[2].second)};
            if (last.step()) slaves.push_back(last.i64(0));
            // Master and slaves are linked by their Document ids, not by the ids of their rows in
            // ExpScheduleRegistry and ExpSchedule.
            for (long long s : slaves) insertRow(db, "RegisterDoc", {{"Master_Id", registryDoc}, {"Slave_Id", s}});
        }
    }
    // Until here nothing of the rounds is permanent: an exception in any of them rolls back all
    // the other documents and leaves the base data as it was.
    t.commit();
}

} // namespace qimserver

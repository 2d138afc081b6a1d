/*
 * Logs a user in: a modal dialog collects year, budget, working date and user, opens the server
 * session, and the session globals are then filled with what that user may see. QimLogin first
 * tries the settings file, runs the dialog, and afterwards checks versions and reads the user's
 * budgets. Inside the dialog, one budget list reply per year feeds the combo box, the tree and the
 * dates, and SyncFrom keeps these in step. QimReloginLogin reuses the same window with all but the
 * password locked, and the disabled User field is what tells the other methods that this is a
 * re-login. The closing functions load, trim and save the user's budget tree choice for the year.
 */
#include "QimLib/Fm_QimLogin.h"

#include "QimLib/Kandri.h"
#include "registry/Registry.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/StringList.h"
#include "rtl/SysUtils.h"
#include "support/PQueryUtilsEx.h"
#include "support/Un_CompareVersion.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/DBTree.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/PropStorage.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace qimlib {

// Created by the first QimLogin and kept afterwards, so that a re-login can show it again with the
// old choices. As a QPointer it turns null if the window is destroyed, so users test it first.
QPointer<TFmQimLogin> FmQimLogin;
QPointer<QWidget> QimMainForm;

namespace {

const QString kUnit = QStringLiteral("Fm_QimLogin");
const QString kClass = QStringLiteral("TFmQimLogin");

// The budget list reply of the current year, kept between showings.
xmldom::Document& BudgetReply() {
    // Created on first use and starting without a document, which is why ReplyRowOfItem tests
    // isNull(). The position lists of the window refer to the rows of this reply, so replacing it
    // means rebuilding them, as YearChange does.
    static xmldom::Document doc(nullptr);
    return doc;
}

QString CurrentYearText() { return rtl::FormatDateTime(QStringLiteral("yyyy"), rtl::Now()); }

// An anonymous session around one public job; the reply as a document.
xmldom::Document PublicJob(const QString& job) {
    // Opens a session without user data for this one job. It is closed on both paths, before the
    // reply is parsed, so a bad reply cannot leave it open.
    InitializeServer(Qim2ClntIni);
    QString reply;
    try {
        reply = ExecXML(job, QString());
    } catch (...) {
        FinalizeServer();
        throw;
    }
    FinalizeServer();
    xmldom::Document doc;
    if (!doc.loadXML(reply)) throw rtl::Exception(QStringLiteral("Неверный ответ сервера: ") + doc.parseError().reason);
    return doc;
}

// Accepts both kinds of separator: "C:\Conf\Test" gives "Test". With no separator both searches
// return -1, so mid(0) yields the whole text; a trailing separator yields an empty string.
QString LastFolderComponent(const QString& path) {
    const qsizetype a = path.lastIndexOf(u'\\'), b = path.lastIndexOf(u'/');
    return path.mid(std::max(a, b) + 1);
}

// Only the calendar day survives; the time of day is dropped.
QDate ToQDate(rtl::TDateTime d) {
    rtl::Word y, m, day;
    rtl::DecodeDate(d, y, m, day);
    return QDate(y, m, day);
}

rtl::TDateTime FromQDate(const QDate& d) { return rtl::EncodeDate(d.year(), d.month(), d.day()); }

// Returns one value for each child element of the root, empty where the attribute is missing. A
// reply that cannot be parsed gives an empty list, just as a reply without rows does, so a caller
// for whom the difference matters has to check separately.
QStringList RowValues(const QString& replyXml, const QString& attr) {
    QStringList r;
    xmldom::Document d;
    if (!d.loadXML(replyXml)) return r;
    for (xmldom::Node c = d.documentElement().firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) {
            // the column's name as the server spells it
            QString v = c.getAttribute(attr);
            // The exact spelling is tried first, and upper and lower case only when it yields
            // nothing.
            if (v.isEmpty())
                for (const QString& alt : {attr.toUpper(), attr.toLower()})
                    if (c.hasAttribute(alt)) v = c.getAttribute(alt);
            r << v;
        }
    return r;
}

} // namespace

// ---------------------------------------------------------------- window

TFmQimLogin::TFmQimLogin(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmQimLogin"));
    setWindowTitle(QStringLiteral("Вход в систему Qim2"));
    // The title bar gets no close button, because CustomizeWindowHint leaves just the listed
    // parts.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);

    auto* lYear = new QLabel(QStringLiteral("Год"), this);
    Year = new QComboBox(this);
    Year->setObjectName(QStringLiteral("Year"));
    auto* lBudget = new QLabel(QStringLiteral("Бюджет"), this);
    Budget = new QComboBox(this);
    Budget->setObjectName(QStringLiteral("Budget"));
    // Keeps the combo's size hint at about 20 characters, so long budget names do not widen the
    // window.
    Budget->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Budget->setMinimumContentsLength(20);

    // In-memory table behind the tree. It holds the same budgets as the combo box, and its current
    // record is the one that ShowBudgetId reads.
    cdsBudget = new cds::TClientDataSet(this);
    cdsBudget->setObjectName(QStringLiteral("cdsBudget"));
    cdsBudget->FieldDefs().Add(QStringLiteral("ID"), cds::ftString, 15);
    cdsBudget->FieldDefs().Add(QStringLiteral("CAPTION"), cds::ftString, 512);
    cdsBudget->FieldDefs().Add(QStringLiteral("PARENT_ID"), cds::ftString, 15);

    BudgetTree = new uikit::TDBTreeEh(this);
    BudgetTree->setObjectName(QStringLiteral("BudgetTree"));
    BudgetTree->KeyField = QStringLiteral("ID");
    BudgetTree->ParentField = QStringLiteral("PARENT_ID");
    BudgetTree->TextField = QStringLiteral("CAPTION");
    BudgetTree->ExpandedLevels = 0;
    BudgetTree->HeaderText = QStringLiteral("Бюджет");
    BudgetTree->SetDataSet(cdsBudget);

    auto* lLast = new QLabel(QStringLiteral("Операционный день"), this);
    LastDateWork = new QLineEdit(this);
    LastDateWork->setObjectName(QStringLiteral("LastDateWork"));
    LastDateWork->setReadOnly(true);
    auto* lWork = new QLabel(QStringLiteral("Рабочая дата"), this);
    WorkData = new QDateEdit(this);
    WorkData->setObjectName(QStringLiteral("WorkData"));
    WorkData->setCalendarPopup(true);
    WorkData->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    auto* lUser = new QLabel(QStringLiteral("Пользователь"), this);
    User = new QLineEdit(this);
    User->setObjectName(QStringLiteral("User"));
    auto* lPassword = new QLabel(QStringLiteral("Пароль"), this);
    Password = new QLineEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42")); // "*"
    lbBudget = new QLabel(this);
    lbBudget->setObjectName(QStringLiteral("lbBudget"));
    lbBudget->hide();

    ButtonOk = new QPushButton(QStringLiteral("Ok"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));

    // Used for an automatic login: FormShow starts it when a password is already filled in, and 10
    // ms later it presses Ok, once the show event is over.
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(10);
    PropStorageEh = new uikit::TPropStorageEh(this);
    // The values remembered between runs; the password is not among them.
    PropStorageEh->StoredProps = {QStringLiteral("Budget.ItemIndex"), QStringLiteral("User.Text"),
                                  QStringLiteral("Year.ItemIndex")};
    albBudget = new QAction(this);
    albBudget->setObjectName(QStringLiteral("albBudget"));
    albBudget->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
    addAction(albBudget);

    auto* top = new QGridLayout;
    top->addWidget(lYear, 0, 0);
    top->addWidget(Year, 0, 1);
    top->addWidget(lBudget, 1, 0);
    top->addWidget(Budget, 1, 1);
    top->setColumnStretch(1, 1);
    auto* bottom = new QGridLayout;
    bottom->addWidget(lLast, 0, 0);
    bottom->addWidget(LastDateWork, 0, 1);
    bottom->addWidget(lWork, 1, 0);
    bottom->addWidget(WorkData, 1, 1);
    bottom->addWidget(lUser, 2, 0);
    bottom->addWidget(User, 2, 1);
    bottom->addWidget(lPassword, 3, 0);
    bottom->addWidget(Password, 3, 1);
    bottom->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbBudget);
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(top);
    lay->addWidget(BudgetTree, 1);
    lay->addLayout(bottom);
    lay->addLayout(buttons);

    // at creation: minimum size, empty year list, hidden budget label, nothing expanded
    resize(440, 575);
    // The layout may need more than 440 pixels with the current font, so the larger of the two
    // widths becomes the minimum.
    setMinimumSize(std::max(440, sizeHint().width()), 575);
    Year->clear();
    lbBudget->clear();

    // The combo boxes are connected through activated, which Qt emits for a user's choice but not
    // for setCurrentIndex. Code that changes the index therefore calls YearChange, BudgetChange or
    // SyncFrom itself.
    connect(Year, &QComboBox::activated, this,
            [this] { uikit::guardedMethod(kUnit, kClass, QStringLiteral("YearChange"), [this] { YearChange(); }); });
    connect(Budget, &QComboBox::activated, this, [this] {
        uikit::guardedMethod(kUnit, kClass, QStringLiteral("BudgetChange"), [this] { BudgetChange(Budget); });
    });
    connect(BudgetTree, &uikit::TDBTreeEh::currentKeyChanged, this, [this] {
        uikit::guardedMethod(kUnit, kClass, QStringLiteral("BudgetTreeChange"), [this] { SyncFrom(BudgetTree); });
    });
    connect(ButtonOk, &QPushButton::clicked, this, [this] {
        uikit::guardedMethod(kUnit, kClass, QStringLiteral("ButtonOkClick"), [this] { ButtonOkClick(); });
    });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] {
        uikit::guardedMethod(kUnit, kClass, QStringLiteral("ButtonCancelClick"), [this] { ButtonCancelClick(); });
    });
    connect(Timer, &QTimer::timeout, this, [this] {
        uikit::guardedMethod(kUnit, kClass, QStringLiteral("TimerTimer"), [this] {
            // Stopped first, because ButtonOkClick can open a message box whose event loop would
            // let this repeating timer fire again.
            Timer->stop();
            ButtonOkClick();
        });
    });
    connect(albBudget, &QAction::triggered, this, [this] { lbBudget->setVisible(!lbBudget->isVisible()); });
}

TFmQimLogin::~TFmQimLogin() = default;

// Goes from combo position through FItemIds to the id in FIds. A position outside the list, such
// as -1 for no selection, gives an empty id.
QString TFmQimLogin::BudgetIdOfItem(int item) const {
    if (item < 0 || item >= int(FItemIds.size())) return QString();
    return FIds.value(FItemIds[size_t(item)]);
}

// The reverse of BudgetIdOfItem. An unknown id gives -1, which clears the selection when it is
// passed to setCurrentIndex; of two equal ids the first is found.
int TFmQimLogin::ItemOfBudgetId(const QString& id) const {
    const int at = int(FIds.indexOf(id));
    if (at < 0) return -1;
    for (size_t i = 0; i < FItemIds.size(); ++i)
        if (FItemIds[i] == at) return int(i);
    return -1;
}

// Finds the reply row behind a combo position, and a null node when there is none.
xmldom::Node TFmQimLogin::ReplyRowOfItem(int item) const {
    if (item < 0 || item >= int(FItemIds.size()) || BudgetReply().isNull()) return xmldom::Node();
    // Counts down over elements only, the same way YearChange numbered them: with want = 2 two
    // elements are passed and the third is returned, while text or comment nodes between them do
    // not count.
    int want = FIdRows[size_t(FItemIds[size_t(item)])];
    for (xmldom::Node c = BudgetReply().documentElement().firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT && want-- == 0) return c;
    return xmldom::Node();
}

void TFmQimLogin::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (auto* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
    // Runs at each showing, so a re-login refreshes the year list too. Errors are handled by the
    // guard and do not escape into Qt's event delivery.
    uikit::guardedMethod(kUnit, kClass, QStringLiteral("FormShow"), [this] { FormShow(); });
}

void TFmQimLogin::hideEvent(QHideEvent* e) {
    // A pending automatic login must not press Ok in a window that is already hidden.
    Timer->stop();
    try {
        // A failure to save is reported, but the window is still hidden.
        PropStorageEh->SaveProperties();
    } catch (...) { uikit::handleException(std::current_exception()); }
    QDialog::hideEvent(e);
}

// Prepares the window for a first login or a re-login. Both refill the years, but only a first
// login, with User enabled, restores remembered values, loads budgets and may log in
// automatically.
void TFmQimLogin::FormShow() {
    {
        registry::TRegistry reg;
        // Only the presence of the value counts; its content is not read. ButtonOkClick then skips
        // the question about a year other than the current one.
        FYearNoCheck =
            reg.OpenKeyReadOnly(uikit::ProgramRegistryKey()) && reg.ValueExists(QStringLiteral("YearNoCheck"));
    }
    const auto& env = SettingsEnvironment();
    // Each settings folder gets its own remembered values: for "C:\Conf\Test" the section is
    // "FmQimLogin\Test".
    PropStorageEh->Section =
        objectName() + u'\\' + LastFolderComponent(env.GetDirConfig ? env.GetDirConfig() : QString());

    const xmldom::Document years = PublicJob(QStringLiteral("<PUBLIC action=\"get_finyears\"/>"));
    // Read before the list is cleared, as clearing loses the selection that a re-login has to find
    // again.
    const QString shownYear = Year->currentText();
    Year->clear();
    for (xmldom::Node c = years.documentElement().firstChild(); c; c = c.nextSibling())
        if (c.nodeType() == xmldom::NODE_ELEMENT) Year->addItem(c.getAttribute(QStringLiteral("YEAR")));
    // a filled list selects nothing by itself; at a re-login the fixed year
    // of the session stays selected (it becomes Budget_Year again at "Ok")
    Year->setCurrentIndex(User->isEnabled() ? -1 : Year->findText(shownYear));

    if (User->isEnabled()) {
        // The properties are loaded twice. The first pass supplies the remembered year, for which
        // YearChange fetches the budgets; only then does the budget combo have items, so the
        // second pass can select the remembered one.
        PropStorageEh->LoadProperties();
        YearChange();
        const int year = Year->currentIndex();
        PropStorageEh->LoadProperties();
        // The second load also sets the stored year again, so the one YearChange settled on is put
        // back.
        Year->setCurrentIndex(year);
        SyncFrom(Budget);
        // A user or password from the settings file replaces what is in the field; an empty entry
        // leaves the field alone.
        const QString user = ClientIniValue(QStringLiteral("user"));
        if (!user.isEmpty()) User->setText(user);
        const QString password = ClientIniPassword().password;
        if (!password.isEmpty()) Password->setText(password);
        // The budget may differ from the one YearChange selected, so the dates are taken again
        // from its row. A null sender leaves the tree where it is.
        BudgetChange(nullptr);
        if (!Password->text().isEmpty()) Timer->start();
    }
    if (!User->text().trimmed().isEmpty())
        Password->setFocus();
    else
        User->setFocus();
}

// Fetches the budgets of the selected year and rebuilds everything that depends on them: tree,
// combo box, position lists and dates.
void TFmQimLogin::YearChange() {
    // With nothing selected the current year is tried. If the list does not contain it the index
    // stays -1, and the job is sent with an empty FINYEAR.
    if (Year->currentIndex() < 0) Year->setCurrentIndex(Year->findText(CurrentYearText()));
    xmldom::Document job;
    xmldom::Node root = job.createElement(QStringLiteral("PUBLIC"));
    job.appendChild(root);
    root.setAttribute(QStringLiteral("action"), QStringLiteral("budgetlist"));
    root.setAttribute(QStringLiteral("FINYEAR"), Year->currentIndex() >= 0 ? Year->currentText() : QString());
    // If the request throws, the old reply and the lists built on it stay in place together.
    BudgetReply() = PublicJob(root.xml());
    RebuildTree(BudgetReply());
    lbBudget->clear();
    Budget->clear();
    FIds.clear();
    FIdRows.clear();
    FItemIds.clear();
    // The loop keeps three numberings in step: FIds holds the ids, FIdRows the element position in
    // the reply, FItemIds the id index of each combo item. For the third budget all three
    // positions are 2. Other nodes are skipped without being counted, as ReplyRowOfItem expects.
    int row = 0;
    for (xmldom::Node c = BudgetReply().documentElement().firstChild(); c; c = c.nextSibling()) {
        if (c.nodeType() != xmldom::NODE_ELEMENT) continue;
        FIds << c.getAttribute(QStringLiteral("ID"));
        FIdRows.push_back(row++);
        FItemIds.push_back(int(FIds.size()) - 1);
        Budget->addItem(c.getAttribute(QStringLiteral("CAPTION")));
    }
    Budget->setCurrentIndex(-1);
    // The first budget is the default. An empty list leaves -1, and BudgetChange then shows
    // today's date.
    if (Budget->currentIndex() < 0 && Budget->count() > 0) Budget->setCurrentIndex(0);
    BudgetChange(nullptr);
}

// Loads the budgets into the table in one go: the table's own empty packet serves as a template,
// gets one ROW per budget and is handed back as a whole.
void TFmQimLogin::RebuildTree(const xmldom::Document& reply) {
    // The table is created once, on the first call, and only emptied on later ones.
    if (!cdsBudget->Active()) cdsBudget->CreateDataSet();
    BudgetTree->clear();
    cdsBudget->EmptyDataSet();
    xmldom::Document packet;
    if (!packet.loadXML(cdsBudget->EmptyDataPacket())) throw rtl::Exception(QStringLiteral("Неверный пакет данных"));
    xmldom::Node rowData = packet.documentElement().selectSingleNode(QStringLiteral("ROWDATA"));
    const xmldom::NodeList budgets = reply.documentElement().getElementsByTagName(QStringLiteral("BUDGET"));
    // All ids are collected before the rows are built, because a child may stand ahead of its
    // parent in the reply.
    QSet<QString> ids;
    for (int i = 0; i < budgets.length(); ++i) ids.insert(budgets.item(i).getAttribute(QStringLiteral("ID")));
    for (int i = 0; i < budgets.length(); ++i) {
        const xmldom::Node b = budgets.item(i);
        xmldom::Node row = packet.createElement(QStringLiteral("ROW"));
        row.setAttribute(QStringLiteral("ID"), b.getAttribute(QStringLiteral("ID")));
        row.setAttribute(QStringLiteral("CAPTION"), b.getAttribute(QStringLiteral("CAPTION")));
        const QString parent = b.getAttribute(QStringLiteral("PARENT_ID"));
        // A parent is written only if it is in the reply itself. Given budgets 5 (parent 2) and 7
        // (parent 5) but no 2, row 5 is loaded without a parent and row 7 keeps 5.
        if (!parent.isEmpty() && ids.contains(parent)) row.setAttribute(QStringLiteral("PARENT_ID"), parent);
        rowData.appendChild(row);
    }
    // Linked controls are held off during the load; the catch block switches them on again so that
    // a failed load does not leave them disabled.
    cdsBudget->DisableControls();
    try {
        cdsBudget->SetXMLData(packet.xml());
    } catch (...) {
        cdsBudget->EnableControls();
        throw;
    }
    cdsBudget->EnableControls();
    BudgetTree->RefreshTree();
    BudgetTree->setFocus();
    SyncFrom(Budget);
}

// Shows the operating day of the selected budget and proposes it as the working date. The sender
// names the control that leads the synchronisation; null means the dates alone are updated.
void TFmQimLogin::BudgetChange(QObject* sender) {
    const int item = Budget->currentIndex();
    // With no budget selected there is no operating day to show, so the working date falls back to
    // today.
    if (item < 0) {
        WorkData->setDate(ToQDate(rtl::Now()));
        LastDateWork->clear();
        return;
    }
    const xmldom::Node row = ReplyRowOfItem(item);
    const rtl::TDateTime d = XMLToDateTime(row ? row.getAttribute(QStringLiteral("CURDATE")) : QString());
    WorkData->setDate(ToQDate(d));
    LastDateWork->setText(rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), d));
    if (sender) SyncFrom(sender);
}

void TFmQimLogin::ShowBudgetId() {
    QString id;
    // Takes the id from the table's current record, so the table has to be positioned before the
    // call. Without records the label ends after its prefix.
    if (cdsBudget->Active() && !cdsBudget->IsEmpty()) id = cdsBudget->FieldByName(QStringLiteral("ID"))->AsString();
    lbBudget->setText(QStringLiteral("BudgetID: ") + id);
}

// Brings tree, combo box and table to the same budget, led by the sender. If the sender is neither
// of the two controls, the table's current record leads.
void TFmQimLogin::SyncFrom(QObject* sender) {
    // Moving one control can signal back into this method; the flag ends such nested calls at
    // once. Before the table is first created there is nothing to align.
    if (FSyncing || !cdsBudget->Active()) return;
    FSyncing = true;
    try {
        if (sender == BudgetTree) {
            // Locate does two jobs: it tells whether the key exists and moves the table to that
            // row, from which ShowBudgetId then reads.
            if (cdsBudget->Locate(QStringLiteral("Id"), rtl::Variant(BudgetTree->CurrentKey()))) {
                Budget->setCurrentIndex(ItemOfBudgetId(BudgetTree->CurrentKey()));
                const int item = Budget->currentIndex();
                if (item >= 0) {
                    const xmldom::Node row = ReplyRowOfItem(item);
                    const rtl::TDateTime d =
                        XMLToDateTime(row ? row.getAttribute(QStringLiteral("CURDATE")) : QString());
                    WorkData->setDate(ToQDate(d));
                    LastDateWork->setText(rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), d));
                }
            } else if (!cdsBudget->IsEmpty()) {
                // The tree's key is not in the table, so the tree is put on the first budget.
                cdsBudget->First();
                BudgetTree->SetCurrentKey(cdsBudget->FieldByName(QStringLiteral("ID"))->AsString());
            }
        } else if (sender == Budget) {
            // The tree moves only when the combo's budget is found; otherwise it keeps its place.
            if (cdsBudget->Locate(QStringLiteral("Id"), rtl::Variant(BudgetIdOfItem(Budget->currentIndex()))))
                BudgetTree->SetCurrentKey(cdsBudget->FieldByName(QStringLiteral("ID"))->AsString());
        } else if (!cdsBudget->IsEmpty()) {
            const QString id = cdsBudget->FieldByName(QStringLiteral("ID"))->AsString();
            BudgetTree->SetCurrentKey(id);
            Budget->setCurrentIndex(ItemOfBudgetId(id));
        }
        ShowBudgetId();
    } catch (...) {
        // Without this reset an exception would block all later synchronisation.
        FSyncing = false;
        throw;
    }
    FSyncing = false;
}

// Checks the choices, opens the session and publishes them as globals. Any early return or
// exception comes before accept(), so the dialog stays open for another try.
void TFmQimLogin::ButtonOkClick() {
    // The question is asked when the chosen year is not the system year, unless YearNoCheck is
    // present. No is the default answer, so a careless Enter does not continue.
    if (Year->currentText() != CurrentYearText() && !FYearNoCheck) {
        const auto answer =
            uikit::dialogs().messageBox(this, QMessageBox::Warning, QStringLiteral("Предупреждение"),
                                        QStringLiteral("Год бюджета не совпадает с системной датой, игнорировать ?"),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    if (Budget->currentIndex() < 0) throw rtl::Exception(QStringLiteral("Не выбран ни один из бюджетов"));
    // A first login takes the budget from the selected reply row. A re-login keeps the Budget_Id
    // of the running session and turns to the table only if that is empty.
    if (User->isEnabled()) {
        const xmldom::Node row = ReplyRowOfItem(Budget->currentIndex());
        Budget_Id = row ? row.getAttribute(QStringLiteral("ID")) : QString();
    } else if (Budget_Id.isEmpty() && cdsBudget->Active() && !cdsBudget->IsEmpty()) {
        Budget_Id = cdsBudget->FieldByName(QStringLiteral("Id"))->AsString();
    }
    const rtl::TDateTime work = FromQDate(WorkData->date());
    // Comes before the assignments below: if the server refuses, the exception leaves the previous
    // working date, budget name, year and user name in place. toLongLong turns an empty or
    // non-numeric id into 0.
    InitializeServer(User->text(), Password->text(), Qim2ClntIni, work, Budget_Id.toLongLong());
    Work_Date = work;
    Budget_Name = Budget->currentText();
    Budget_Year = Year->currentText();
    // Must follow the assignment of Budget_Year, which is part of the registry value's name.
    RestoreBudgetTree();
    User_Name = User->text();
    accept();
}

// Giving up the login also closes the main window if there is one; during a first login the
// pointer may still be null.
void TFmQimLogin::ButtonCancelClick() {
    reject();
    if (QimMainForm) {
        // AppEnable is raised only for the duration of close() and gets its former value back on
        // both paths.
        const bool saved = zembo::AppEnable;
        zembo::AppEnable = true;
        try {
            QimMainForm->close();
        } catch (...) {
            zembo::AppEnable = saved;
            throw;
        }
        zembo::AppEnable = saved;
    }
}

// ---------------------------------------------------------------- login

bool QimLogin(const QString& settingsFile) {
    // A login that does not succeed (cancelled, refused, failed) leaves the settings file of the
    // session as it was: a later user switch logs in again with the session's file, not with the
    // one this login tried.
    struct TSessionSettings {
        // Both copies are taken when session is constructed, before the new settings file is
        // tried.
        const QString file = Qim2ClntIni;
        const QStringList params = ClientIniParams();
        bool loggedIn = false;
        ~TSessionSettings() {
            // Runs on every way out of QimLogin, exceptions included. After a success, or when no
            // file was set before, there is nothing to put back.
            if (loggedIn || file.isEmpty()) return;
            Qim2ClntIni = file;
            ClientIniParams() = params;
        }
    } session;
    try {
        try {
            // Tries the chosen settings file before any window appears: a failure is shown and
            // ends the login. The session opened here is closed again at once, since the dialog
            // opens its own.
            InitializeServer(settingsFile);
        } catch (...) {
            zembo::ShowException(std::current_exception());
            return false;
        }
        FinalizeServer();
        if (!FmQimLogin) FmQimLogin = new TFmQimLogin(nullptr);
        // Removes the password of an earlier login. A leftover one would also make FormShow start
        // the automatic login.
        FmQimLogin->Password->clear();
        // Accepted means that ButtonOkClick has opened a session. Each failure from here on
        // therefore has to call FinalizeServer before returning.
        if (uikit::dialogs().execDialog(*FmQimLogin) != QDialog::Accepted) return false;
        ResetClientIniParamsEx();
        try {
            xmldom::Document job;
            xmldom::Node root = job.createElement(QStringLiteral("EXCHVERSION"));
            job.appendChild(root);
            root.setAttribute(QStringLiteral("action"), QStringLiteral("version"));
            xmldom::Document reply;
            if (!reply.loadXML(ExecXML(root.xml(), QString())))
                throw rtl::Exception(QStringLiteral("Неверный ответ сервера на запрос версии"));
            const xmldom::Node r = reply.documentElement();
            const QString fmt = QStringLiteral("%s.%s.%s.%s-%s");
            // Both versions pass through the same format string, so that they can be compared as
            // plain text.
            const QString server = zembo::ValidateVersionString(r.getAttribute(QStringLiteral("BUILD_VERSION")), fmt);
            const QString program = zembo::ValidateVersionString(zembo::ProgramVersion, fmt);
            if (server != program) {
                const auto answer = uikit::dialogs().messageBox(
                    FmQimLogin, QMessageBox::Information, QApplication::applicationName(),
                    QStringLiteral("Версия программы не совпадает с серверной частью\n       Программа: ") + program +
                        QStringLiteral(" - сервер: ") + server +
                        QStringLiteral("\nВозможны ошибки в работе. Вы хотите продолжить ?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
                if (answer != QMessageBox::Yes) {
                    // a refused login leaves no session behind
                    FinalizeServer();
                    return false;
                }
            }
            // The default applies only when the attribute is absent; one that is present but empty
            // stays empty. A missing USER_ID becomes -1 in the same way.
            zembo::Qim_Db = r.attribute(QStringLiteral("DBTYPE")).value_or(QStringLiteral("0"));
            zembo::Qim_Version = r.getAttribute(QStringLiteral("QIM_VERSION"));
            User_Id = rtl::StrToInt64(r.attribute(QStringLiteral("USER_ID")).value_or(QStringLiteral("-1")).trimmed());

            vExpSchedule_DenyProcWithEmptyBoxFrom = UserHasRight(
                QStringLiteral("ExpSchedule.DenyProcWithEmptyBoxFrom"),
                QStringLiteral(" select ur.sysuser_id from userroles ur join userrole r on r.id=ur.userrole_id "
                               "join roleright rr on rr.userrole_id = r.id where ur.sysuser_id=? and rr.sysright_name=?"));

            const QString budgetsSql =
                QStringLiteral(" Select distinct B.Id From Budget B join userbudget ub on ub.budget_id=B.ID and "
                               "ub.access_mode>0 Where B.FinYear = ? and ub.sysuser_id=? and B.BudgKind = 2");
            // The order follows the question marks in the query: year first, then user. User_Id
            // must already be set from the version reply.
            const rtl::Variant budgetsParams =
                rtl::VarArrayOf({rtl::Variant(Budget_Year), rtl::Variant(static_cast<long long>(User_Id))});
            // The ids decide between two cases: some ids limit the user to those budgets, and a
            // confirmed empty result means no limit.
            const QStringList ids = RowValues(RunQuery(budgetsSql, budgetsParams), QStringLiteral("ID"));
            // No row lifts the budget limit: that is taken from a count,
            // whose answer is one row whatever the server holds, never from
            // an answer that may be empty by accident; a row without its
            // budget is no answer.
            const auto notTheAnswer = [&] {
                // Only builds the exception; the callers throw it, and the outer catch then closes
                // the session and reports it.
                return rtl::Exception(QStringLiteral("Ответ сервера на запрос бюджетов пользователя не является его "
                                                     "результатом; ограничение по бюджетам не снято.\r\nЗапрос: %1")
                                          .arg(budgetsSql.simplified()));
            };
            // RowValues returns an empty string for a row without the attribute, and toLongLong
            // rejects that as well as any other text. The ids are later joined into SQL text, so
            // each has to be a whole number.
            for (const QString& id : ids) {
                bool ok = false;
                id.trimmed().toLongLong(&ok);
                if (!ok) throw notTheAnswer();
            }
            if (ids.isEmpty()) {
                const QStringList counted = RowValues(
                    RunQuery(QStringLiteral("Select Count(*) N From (") + budgetsSql + QStringLiteral(") X"),
                             budgetsParams),
                    QStringLiteral("N"));
                // Just one row with the value 0 confirms that the user has no budget entries. An
                // unreadable reply gives an empty list here and fails the size test.
                if (counted.size() != 1 || counted[0].trimmed() != QLatin1String("0")) throw notTheAnswer();
            }
            if (ids.isEmpty()) {
                // A condition that is true for every row, so queries can append it in the same way
                // as a real limit. It needs no parameters.
                Budget_List = QStringLiteral(" 0=0 ");
                vBudget_List_SQL = QStringLiteral(" 0=0 ");
                vBudget_List_SQLParams = rtl::Variant();
                // With no list of ids to compare against, the saved tree choice is checked against
                // all budgets of the year.
                CheckFBudgetTreeByYear();
            } else {
                const QString idsText = ids.join(u',');
                // FilterBudgetTree picks only the numbers out of this text: ids 12 and 40 give
                // "P.Budget_Id In (12,40", from which it takes 12 and 40.
                CheckFBudgetTree(QStringLiteral("P.Budget_Id In (") + idsText);
                Budget_List =
                    zembo::DoBuild_SQL_WHERE_IN(QStringLiteral("P.Budget_Id"), idsText, 500, QStringLiteral(","));
                QString sql, values;
                // Second form of the same limit, whose values travel separately:
                // vBudget_List_SQLParams is filled below in the order of the ids and belongs with
                // vBudget_List_SQL.
                zembo::DoBuild_SQL_WHERE_IN_Ex(QStringLiteral("P.Budget_Id"), idsText, sql, values, 500,
                                               QStringLiteral(","));
                vBudget_List_SQL = sql;
                rtl::VariantList params;
                for (const QString& id : ids)
                    params.push_back(rtl::Variant(static_cast<long long>(rtl::StrToInt64(id.trimmed()))));
                vBudget_List_SQLParams = rtl::VarArrayOf(params);
            }
        } catch (...) {
            // The session is closed before the message is shown, so it does not stay open while
            // the user reads it.
            FinalizeServer();
            zembo::ShowException(std::current_exception());
            return false;
        }
        // Set only after every step has succeeded; it stops the destructor from putting the old
        // settings back.
        session.loggedIn = true;
        return true;
    } catch (...) { rtl::RaiseMethod(QStringLiteral("Kandri"), QString(), QStringLiteral("QimLogin")); }
}

// Asks only for the password again, with the choices of the running session on display. Returns
// false when no login window exists or the user gives up.
bool QimReloginLogin() {
    try {
        if (!FmQimLogin) return false;
        FmQimLogin->setWindowTitle(QStringLiteral("Сессия была закрыта. Перегестрируйтесь."));
        FmQimLogin->Year->setEnabled(false);
        FmQimLogin->Budget->setEnabled(false);
        FmQimLogin->WorkData->setEnabled(false);
        // More than a lock: FormShow and ButtonOkClick read this state to keep the year and the
        // Budget_Id of the session.
        FmQimLogin->User->setEnabled(false);
        FmQimLogin->Password->clear();
        return uikit::dialogs().execDialog(*FmQimLogin) == QDialog::Accepted;
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("QimReloginLogin")); }
}

// ---------------------------------------------------------------- budget tree choice

namespace {

// The choice is stored per year: 2024 gives "Y2024BudgetTree".
QString BudgetTreeValueName(const QString& year) { return QStringLiteral("Y") + year + QStringLiteral("BudgetTree"); }

// Removes from FBudgetTree each entry whose number does not occur in the allowed text. With
// "1,12,40" saved and "12,40" allowed, "12,40" remains.
void FilterBudgetTree(const QString& allowed) {
    // the whole numbers of the allowed text, compared exactly (1 is not allowed by 12)
    QSet<QString> ids;
    QString cur;
    // The added space ends a number that stands at the very end of the text; without it the last
    // id would be lost.
    for (QChar c : allowed + u' ') {
        // The second test admits only the digits 0 to 9, as isDigit() also accepts those of other
        // scripts.
        if (c.isDigit() && c.unicode() < 128) {
            cur += c;
        } else if (!cur.isEmpty()) {
            ids.insert(cur);
            cur.clear();
        }
    }
    rtl::TStringList entries;
    entries.SetCommaText(FBudgetTree);
    // Runs backwards because Delete shifts the later entries down; going forwards would skip the
    // one after each deletion.
    for (int i = entries.Count() - 1; i >= 0; --i) {
        const QString e = entries[i].trimmed();
        if (e.isEmpty() || !ids.contains(e)) entries.Delete(i);
    }
    FBudgetTree = entries.CommaText();
}

} // namespace

void CheckFBudgetTree(const QString& allowed) {
    try {
        FilterBudgetTree(allowed);
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("CheckFBudgetTree из списка")); }
}

void CheckFBudgetTree() {
    try {
        // Reads the allowed ids back out of the SQL condition that QimLogin has put into
        // Budget_List.
        FilterBudgetTree(Budget_List);
    } catch (...) {
        rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("CheckFBudgetTree из списка Budget_List"));
    }
}

// Keeps only the chosen budgets that belong to Budget_Year, whatever the user's own rights are.
// QimLogin uses it when no budget limit applies.
void CheckFBudgetTreeByYear() {
    try {
        const QStringList ids =
            RowValues(RunQuery(QStringLiteral("Select Id From Budget B Where B.BudgKind = 2 and B.FINYEAR=?"),
                               rtl::VarArrayOf({rtl::Variant(Budget_Year)})),
                      QStringLiteral("ID"));
        // With no budget in the year no entry can remain, so the choice is emptied without
        // filtering.
        if (ids.isEmpty()) {
            FBudgetTree.clear();
            return;
        }
        QString text;
        // The text starts with a comma, as in ",3,8", which the filter passes over like any other
        // non-digit.
        for (const QString& id : ids) text += u',' + id;
        FilterBudgetTree(text);
    } catch (...) { rtl::RaiseRoutine(QStringLiteral("Kandri"), QStringLiteral("CheckFBudgetTreeByYear")); }
}

void RestoreBudgetTree() {
    registry::TRegistry reg;
    // Cleared first, so that a missing key or value leaves an empty choice and not the one of the
    // year used before.
    FBudgetTree.clear();
    if (reg.OpenKeyReadOnly(uikit::ProgramRegistryKey()) && reg.ValueExists(BudgetTreeValueName(Budget_Year)))
        FBudgetTree = reg.ReadString(BudgetTreeValueName(Budget_Year));
}

// Stores the choice under the current Budget_Year, where RestoreBudgetTree finds it at the next
// login for that year. The key is created if needed; if it cannot be opened, nothing is written
// and no error is raised here.
void SaveBudgetTree() {
    registry::TRegistry reg;
    if (reg.OpenKey(uikit::ProgramRegistryKey(), true)) {
        reg.WriteString(BudgetTreeValueName(Budget_Year), FBudgetTree);
        reg.CloseKey();
    }
}

} // namespace qimlib

/*
 * Lets the user pick a named connection, look over or edit its settings and get the resulting text
 * back. ChoiceClientIniParams drives it: it fills the current settings, calls Load for the list,
 * runs the dialog and reads ChosenText after acceptance. Each selection goes through cListClick,
 * which fills cmmConfig with masked text and FHiddenPasswords with the values taken out. Those two
 * must always be replaced together, because ChosenText matches them by position.
 */
#include "QimLib/Form_ClientIniParamsEx.h"

#include "rtl/Exception.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace qimlib {

namespace {

const QString kUnit = QStringLiteral("Form_ClientIniParamsEx");
const QString kClass = QStringLiteral("TClientIniParamsExForm");
// The length is fixed, so it tells nothing about the real value. ChosenText compares against
// exactly this string to see that a password was left untouched.
const QString kMask = QStringLiteral("********");

// Splits at the first "=" and ignores case and blanks around the name: " Password =a=b" matches,
// with "a=b" as its value. A line that starts with "=" has no name and does not match. On success
// eq is the index of the "=", which callers use to cut out the value.
bool IsPasswordLine(const QString& line, qsizetype& eq) {
    eq = line.indexOf(u'=');
    return eq > 0 && line.left(eq).trimmed().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
}

// The status bar of the settings file's name: a name longer than the bar is
// shortened in the middle, so that the folder's start and the file name stay
// in view; the message itself keeps the whole name (also the bar's hint).
class PathStatusBar : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

protected:
    // With a message the base painting is skipped, as it would draw the unshortened text as well.
    // A bar 707 pixels wide leaves 689 for the text; the maximum with 0 keeps a very narrow bar
    // from getting a negative width.
    void paintEvent(QPaintEvent* e) override {
        const QString message = currentMessage();
        if (message.isEmpty()) {
            QStatusBar::paintEvent(e);
            return;
        }
        // the message's place in the plain status bar: 6 pixels in, 12 off the right
        const QRect r(6, 0, std::max(0, width() - 18), height());
        QPainter p(this);
        p.setPen(palette().windowText().color());
        p.drawText(r, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(message, Qt::ElideMiddle, r.width()));
    }
};

} // namespace

// Lines must be separated by CR LF. For "User=a", "Password=x" the second line becomes
// "Password=********" and "x" is added to hidden. Each password line adds one entry, even an empty
// value, so entry n belongs to the n-th password line. The list is appended to, not cleared; that
// is up to the caller.
QString MaskPasswords(const QString& settingsText, QStringList* hidden) {
    QStringList lines = settingsText.split(QStringLiteral("\r\n"));
    for (QString& l : lines) {
        qsizetype eq;
        if (IsPasswordLine(l, eq)) {
            if (hidden) *hidden << l.mid(eq + 1);
            l = l.left(eq + 1) + kMask;
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

// Signals are connected last, once every widget the handlers touch exists. The list stays empty
// and FConnections null until Load is called.
TClientIniParamsExForm::TClientIniParamsExForm(QWidget* owner) : QDialog(owner) {
    try {
        setObjectName(QStringLiteral("ClientIniParamsExForm"));
        setWindowTitle(QStringLiteral("Выбор настроек подключения к Qimor"));
        resize(707, 508);
        setMinimumSize(470, 320);

        cList = new QListWidget(this);
        cList->setObjectName(QStringLiteral("cList"));
        // sorted without regard to case; the list's own sorting would put
        // upper-case names first, so it gets the names already in order
        cList->setSortingEnabled(false);
        cList->setToolTip(QStringLiteral(
            "\r\n  Выбор настроек подключения к Qimor.  \r\n  При этом настройки в файле Qim2Clnt.ini будут "
            "перезаписаны на выбранные параметры.  \r\n  Выбор можно сделать клавишей ENTER или "
            "двойным кликом на пункте.\r\n"));
        cpControl = new QTabWidget(this);
        cpControl->setObjectName(QStringLiteral("cpControl"));
        // Created without a parent: addTab below hands both pages to the tab widget, which then
        // owns them.
        ctabCurr = new QWidget;
        ctabCurr->setObjectName(QStringLiteral("ctabCurr"));
        ctabChoice = new QWidget;
        ctabChoice->setObjectName(QStringLiteral("ctabChoice"));
        cmmCurr = new QPlainTextEdit(ctabCurr);
        cmmCurr->setObjectName(QStringLiteral("cmmCurr"));
        cmmCurr->setReadOnly(true);
        // Unlike cmmCurr this editor stays writable; what the user changes here ends up in
        // ChosenText.
        cmmConfig = new QPlainTextEdit(ctabChoice);
        cmmConfig->setObjectName(QStringLiteral("cmmConfig"));
        (new QVBoxLayout(ctabCurr))->addWidget(cmmCurr);
        (new QVBoxLayout(ctabChoice))->addWidget(cmmConfig);
        cpControl->addTab(ctabCurr, QStringLiteral("Текущие настройки"));
        cpControl->addTab(ctabChoice, QStringLiteral("Выбранные настройки"));
        auto* splitter = new QSplitter(Qt::Vertical, this);
        splitter->addWidget(cList);
        splitter->addWidget(cpControl);

        cbbOk = new QPushButton(QStringLiteral("Применить (ENTER)"), this);
        cbbOk->setObjectName(QStringLiteral("cbbOk"));
        // Keeps the dialog from choosing this button for Enter by itself; keyPressEvent decides
        // what Enter does.
        cbbOk->setAutoDefault(false);
        cbbCancel = new QPushButton(QStringLiteral("Отказ (ESC)"), this);
        cbbCancel->setObjectName(QStringLiteral("cbbCancel"));
        cbbCancel->setAutoDefault(false);
        Label1 = new QLabel(QStringLiteral("F12 - дополнительная панель"), this);
        Label1->setObjectName(QStringLiteral("Label1"));
        cpnControlEx = new QWidget(this);
        cpnControlEx->setObjectName(QStringLiteral("cpnControlEx"));
        cbbBuildAdd = new QPushButton(QStringLiteral("Добавить в список"), cpnControlEx);
        cbbBuildAdd->setObjectName(QStringLiteral("cbbBuildAdd"));
        cbbBuildAdd->setToolTip(
            QStringLiteral("\r\n  Добавляются новые настройки по списку файлов Qim2Clnt.ini.*  \r\n"));
        cbbBuild = new QPushButton(QStringLiteral("Создать список"), cpnControlEx);
        cbbBuild->setObjectName(QStringLiteral("cbbBuild"));
        cbbBuild->setToolTip(
            QStringLiteral("\r\n  Создается новый список настроек по списку файлов Qim2Clnt.ini.*  \r\n"));
        auto* ex = new QHBoxLayout(cpnControlEx);
        ex->setContentsMargins(0, 0, 0, 0);
        ex->addWidget(cbbBuildAdd);
        ex->addWidget(cbbBuild);
        ex->addStretch(1);
        cpnControlEx->hide();
        StatusBar1 = new PathStatusBar(this);
        StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
        StatusBar1->setSizeGripEnabled(false);

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(Label1);
        buttons->addStretch(1);
        buttons->addWidget(cbbOk);
        buttons->addWidget(cbbCancel);
        auto* lay = new QVBoxLayout(this);
        lay->addWidget(splitter, 1);
        lay->addWidget(cpnControlEx);
        lay->addLayout(buttons);
        lay->addWidget(StatusBar1);

        // Both signals are needed: a click on the row that is already current changes no row, and
        // moving by keyboard makes no click. A click on another row runs the handler twice, which
        // only loads the same section again.
        connect(cList, &QListWidget::itemClicked, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cListClick"), [this] { cListClick(); });
        });
        connect(cList, &QListWidget::currentRowChanged, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cListClick"), [this] { cListClick(); });
        });
        connect(cList, &QListWidget::itemDoubleClicked, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cListDblClick"), [this] {
                // The button's state tells whether cListClick found a text for the section, so a
                // section without one cannot be applied by double click.
                if (cbbOk->isEnabled()) cbbOkClick();
            });
        });
        connect(cbbOk, &QPushButton::clicked, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cbbOkClick"), [this] { cbbOkClick(); });
        });
        connect(cbbCancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(cbbBuildAdd, &QPushButton::clicked, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cbbBuildAddClick"), [this] { cbbBuildClick(true); });
        });
        connect(cbbBuild, &QPushButton::clicked, this, [this] {
            uikit::guardedMethod(kUnit, kClass, QStringLiteral("cbbBuildClick"), [this] { cbbBuildClick(false); });
        });
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("FormCreate")); }
}

void TClientIniParamsExForm::SetIniFileName(const QString& fileName) {
    try {
        FIniFileName = fileName;
        StatusBar1->showMessage(QStringLiteral("  Файл подключения: ") + fileName);
        StatusBar1->setToolTip(fileName);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("SetIniFileName")); }
}

// No list for the hidden values is passed, since this text is only displayed and never read back.
void TClientIniParamsExForm::SetCurrentCfg(const QString& text) {
    try {
        cmmCurr->setPlainText(MaskPasswords(text.trimmed()));
        cpControl->setCurrentWidget(ctabCurr);
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("SetCurrentCfg")); }
}

// Only a pointer to connections is kept, so the object must outlive the use of this form. Also
// called after a rebuild, when the selection returns to the file's current connection rather than
// to the row chosen before.
void TClientIniParamsExForm::Load(TConnectionsFile& connections) {
    try {
        FConnections = &connections;
        // Blocked so that clearing, filling and selecting do not run cListClick on a half-filled
        // list; it is called once at the end instead.
        cList->blockSignals(true);
        cList->clear();
        for (const QString& s : connections.Sections()) cList->addItem(s);
        const QString current = connections.Current();
        // The first row is the fallback, and -1 means no row in an empty list. With the names
        // "Alpha" and "Main" and the current connection "MAIN", row 1 is selected.
        int select = cList->count() > 0 ? 0 : -1;
        for (int i = 0; i < cList->count(); ++i)
            if (cList->item(i)->text().toUpper() == current.toUpper()) select = i;
        cList->setCurrentRow(select);
        cList->blockSignals(false);
        // Only a first choice of page: cListClick goes back to the current settings when there is
        // no section text to show.
        cpControl->setCurrentWidget(ctabChoice);
        cListClick();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("Load")); }
}

// Reloads the section from FConnections each time, so edits made in cmmConfig are lost when a row
// is clicked or changed.
void TClientIniParamsExForm::cListClick() {
    QListWidgetItem* item = cList->currentItem();
    const std::optional<QString> text =
        (FConnections && item && cList->count() > 0) ? FConnections->SectionText(item->text()) : std::nullopt;
    // No connections, no selected row or no such section: the editor and the hidden values are
    // emptied together and applying is disabled.
    if (!text) {
        cmmConfig->clear();
        FHiddenPasswords.clear();
        cbbOk->setEnabled(false);
        cpControl->setCurrentWidget(ctabCurr);
        return;
    }
    // MaskPasswords appends, so values left from the previous section would shift the positions
    // and give passwords to the wrong lines.
    FHiddenPasswords.clear();
    // Masking comes before the change to LF because MaskPasswords splits at CR LF only.
    cmmConfig->setPlainText(
        MaskPasswords(*text, &FHiddenPasswords).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    cbbOk->setEnabled(true);
    cpControl->setCurrentWidget(ctabChoice);
}

// Puts the real passwords back and returns to CR LF line ends. A password line that still holds
// the mask takes the hidden value at its position; one with a newly typed value keeps it.
QString TClientIniParamsExForm::ChosenText() const {
    QStringList lines = cmmConfig->toPlainText().trimmed().split(u'\n');
    int hidden = 0;
    for (QString& l : lines) {
        qsizetype eq;
        if (IsPasswordLine(l, eq) && l.mid(eq + 1) == kMask && hidden < FHiddenPasswords.size())
            l = l.left(eq + 1) + FHiddenPasswords[hidden];
        // Lines with a typed value are counted too. With hidden values "a" and "b" and the first
        // line changed to "new", the first stays "new" and the second, still masked, gets "b" and
        // not "a".
        if (IsPasswordLine(l, eq)) ++hidden;
    }
    return lines.join(QStringLiteral("\r\n")).trimmed();
}

// The conditions are tested here as well, because the method is public and can be called without
// regard to the button's state. A false result leaves the dialog open.
bool TClientIniParamsExForm::cbbOkClick() {
    QListWidgetItem* item = cList->currentItem();
    if (!FConnections || cList->count() == 0 || !item || cmmConfig->toPlainText().trimmed().isEmpty()) return false;
    // Apply receives only the section name; edits in cmmConfig reach the caller through
    // ChosenText. It runs before accept, so if it throws, the dialog is not accepted.
    FConnections->Apply(item->text());
    accept();
    return true;
}

void TClientIniParamsExForm::cbbBuildClick(bool append) {
    if (!FConnections) return;
    FConnections->BuildFromFiles(append);
    // Refills the list from the rebuilt connections and refreshes the editor, replacing text
    // edited there.
    Load(*FConnections);
}

void TClientIniParamsExForm::keyPressEvent(QKeyEvent* e) {
    uikit::guardedMethod(kUnit, kClass, QStringLiteral("FormKeyDown"), [&] {
        switch (e->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter applies the choice unless the focus is in cmmConfig, where it goes on to the
            // dialog's own handling. With the button disabled and the focus elsewhere, it is
            // swallowed.
            if (cbbOk->isEnabled() && !cmmConfig->hasFocus())
                cbbOkClick();
            else if (cmmConfig->hasFocus())
                QDialog::keyPressEvent(e);
            return;
        case Qt::Key_Escape:
            reject();
            return;
        case Qt::Key_F12:
            cpnControlEx->setVisible(!cpnControlEx->isVisible());
            return;
        default:
            QDialog::keyPressEvent(e);
        }
    });
}

// Returns nothing when the dialog is cancelled. A list rebuilt in the meantime has still changed
// the caller's connections object, since the form works on it directly.
std::optional<QString> TClientIniParamsExForm::ChoiceClientIniParams(const QString& settingsFile,
                                                                     const QString& currentText,
                                                                     TConnectionsFile& connections) {
    try {
        TClientIniParamsExForm form;
        form.SetIniFileName(settingsFile);
        form.SetCurrentCfg(currentText);
        // Comes after SetCurrentCfg, which brings its own page to the front; in this order the
        // dialog opens on the chosen settings if there are any.
        form.Load(connections);
        if (uikit::dialogs().execDialog(form) != QDialog::Accepted) return std::nullopt;
        // The editor and the hidden values live in the form, so the text is taken before it goes
        // out of scope.
        return form.ChosenText();
    } catch (...) { rtl::RaiseMethod(kUnit, kClass, QStringLiteral("ChoiceClientIniParams")); }
}

} // namespace qimlib

/*
 * Keeps a diagnostic log and offers a query runner and switches for process-wide settings in the
 * same window. The static calls reach one window through state(); AddInfo creates it when needed,
 * still hidden. Entries go into FPendingLines while it is hidden and move to MemoLog when it is
 * shown. The window also filters the application's events, so its key combination works from other
 * windows, but not before the window exists. The handlers for the work date and the cache sizes
 * write straight to qimlib's globals.
 */
#include "exchange/shell/Form_DebugInfo.h"

#include "Hulvi/Form_Kbk.h"
#include "QimLib/Kandri.h"
#include "exchange/base/WindowRegistry.h"
#include "exchange/shell/Un_DorvexGlobalVar.h"
#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/FileWrite.h"
#include "scripthost/Fm_Compiler.h"
#include "uikit/Dialogs.h"
#include "uikit/Environment.h"
#include "uikit/ExceptionHook.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

namespace qimexch {

namespace {
const QString kUnit = QStringLiteral("Form_DebugInfo");
const QString kClass = QStringLiteral("TDebugInfoForm");
const QString kQueryHint =
    QStringLiteral("\r\nЗдесь редактируется запрос SQL.\r\nCTRL+ENTER - выполняет запрос, чтобы не наживать кнопку.\r\n"
                   "\r\nзапрос только на чтение.\r\nобновление бд запросом невозможно.\r\n");
// Limits both the memo and the queue of a hidden window. They share one constant because a longer
// queue would hold lines that the memo drops at once.
constexpr int kMaxLines = 5000;

// The QPointer turns null by itself when the window is deleted, so the static calls can test it.
// developerAllowed lives outside the window and therefore survives FreeDebugInfo.
struct TDebugInfoState {
    QPointer<TDebugInfoForm> form;
    bool developerAllowed = false;
};
TDebugInfoState& state() {
    static TDebugInfoState s;
    return s;
}

[[noreturn]] void raiseHere(const char* method) { rtl::RaiseMethod(kUnit, kClass, QString::fromLatin1(method)); }

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// 5 March 2024 gives "2024/03/05". Stamp counts on these 10 characters.
QString slashDate(rtl::TDateTime t) {
    rtl::Word y, m, d;
    rtl::DecodeDate(t, y, m, d);
    return QStringLiteral("%1/%2/%3").arg(y, 4, 10, QLatin1Char('0')).arg(two(m), two(d));
}

QDate toQDate(rtl::TDateTime t) {
    rtl::Word y, m, d;
    rtl::DecodeDate(t, y, m, d);
    return QDate(y, m, d);
}

QPushButton* button(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}
} // namespace

TDebugInfoForm::TDebugInfoForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("DebugInfoForm"));
    setWindowTitle(QStringLiteral("Отладочная информация"));
    setWindowFlag(Qt::Window);
    resize(727, 552);
    setMinimumSize(600, 400);
    auto* top = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    top->addWidget(PageControl);

    // "Журнал"
    auto* tsLog = new QWidget;
    tsLog->setObjectName(QStringLiteral("tsLog"));
    auto* logLay = new QVBoxLayout(tsLog);
    MemoLog = new QPlainTextEdit(tsLog);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    // A log is never undone: with an undo history the document kept every
    // line ever logged (the trimmed ones too), growing with the session.
    MemoLog->setUndoRedoEnabled(false);
    // The log keeps its last lines: past the limit the document drops its
    // first lines as each entry comes, without a new layout of the rest.
    MemoLog->setMaximumBlockCount(kMaxLines);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->setFont(QFont(QStringLiteral("Courier New"), 9));
    MemoLog->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #ffffe1; }"));
    logLay->addWidget(MemoLog);
    bbClearLog = button("bbClearLog", QStringLiteral("Очистить журнал"), tsLog);
    auto* logButtons = new QHBoxLayout;
    logButtons->addStretch();
    logButtons->addWidget(bbClearLog);
    logLay->addLayout(logButtons);
    PageControl->addTab(tsLog, QStringLiteral("Журнал"));

    // "Дополнительно"
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ScrollBox"));
    scroll->setWidgetResizable(true);
    auto* extra = new QWidget;
    auto* ex = new QVBoxLayout(extra);
    auto* lbKbk = new QLabel(QStringLiteral("Отладка формы выбора кодов КБК (в скриптах выгрузки в финансы)"), extra);
    ex->addWidget(lbKbk);
    auto* kbkRow = new QHBoxLayout;
    cbKbkCode = new QComboBox(extra);
    cbKbkCode->setObjectName(QStringLiteral("cbKbkCode"));
    // BitBtn1Click casts the index of the chosen item to hulvi::TKbk_Code, so the order here must
    // follow that enum: KADMD_CODE is sent as 0, KFSR_CODE as 3, PURPFULGR_CODE as 12.
    cbKbkCode->addItems({QStringLiteral("KADMD_CODE"), QStringLiteral("KD_CODE"), QStringLiteral("KESD_CODE"),
                         QStringLiteral("KFSR_CODE"), QStringLiteral("KCSR_CODE"), QStringLiteral("KVR_CODE"),
                         QStringLiteral("KESR_CODE"), QStringLiteral("KADMR_CODE"), QStringLiteral("KDF_CODE"),
                         QStringLiteral("KDE_CODE"), QStringLiteral("KDR_CODE"), QStringLiteral("KADMI_CODE"),
                         QStringLiteral("PURPFULGR_CODE")});
    BitBtn1 = button("BitBtn1", QStringLiteral("Список кодов БК"), extra);
    kbkRow->addWidget(cbKbkCode);
    kbkRow->addWidget(BitBtn1);
    kbkRow->addStretch();
    ex->addLayout(kbkRow);
    auto* dateRow = new QHBoxLayout;
    dtpWorkDate = new QDateEdit(extra);
    dtpWorkDate->setObjectName(QStringLiteral("dtpWorkDate"));
    dtpWorkDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    dtpWorkDate->setCalendarPopup(true);
    bbChangeWorkDate = button("bbChangeWorkDate", QStringLiteral("Изменить WorkDate"), extra);
    dateRow->addWidget(dtpWorkDate);
    dateRow->addWidget(bbChangeWorkDate);
    dateRow->addStretch();
    ex->addLayout(dateRow);
    auto spin = [extra](const char* name) {
        auto* s = new QSpinBox(extra);
        s->setObjectName(QString::fromLatin1(name));
        // A spin box goes from 0 to 99 by default and would clamp the globals that bbRefreshClick
        // loads. The lower limit of 50 is checked in bbApplyClick instead.
        s->setRange(-2147483647, 2147483647);
        return s;
    };
    auto* cacheRow1 = new QHBoxLayout;
    cacheRow1->addWidget(new QLabel(QStringLiteral("Кол-во записей для загрузки новым способом: "), extra));
    seRecCountLoadCach = spin("seRecCountLoadCach");
    cacheRow1->addWidget(seRecCountLoadCach);
    cacheRow1->addStretch();
    ex->addLayout(cacheRow1);
    auto* cacheRow2 = new QHBoxLayout;
    cacheRow2->addWidget(new QLabel(QStringLiteral("Размер кеша (в записях DataSet): "), extra));
    seCachSize = spin("seCachSize");
    cacheRow2->addWidget(seCachSize);
    bbRefresh = button("bbRefresh", QStringLiteral("Обновить"), extra);
    bbApply = button("bbApply", QStringLiteral("Применить"), extra);
    cacheRow2->addWidget(bbRefresh);
    cacheRow2->addWidget(bbApply);
    cacheRow2->addStretch();
    ex->addLayout(cacheRow2);
    bbResetScript = button("bbResetScript", QStringLiteral("Сбросить текущий скрипт"), extra);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(bbResetScript);
    resetRow->addStretch();
    ex->addLayout(resetRow);
    cbCfgFullMode = new QCheckBox(QStringLiteral("Редактирование конфига в полноценном режиме"), extra);
    cbCfgFullMode->setObjectName(QStringLiteral("cbCfgFullMode"));
    cbCfgDevelopMode = new QCheckBox(QStringLiteral("Дополнительные операции с конфигами (для разработчиков)"), extra);
    cbCfgDevelopMode->setObjectName(QStringLiteral("cbCfgDevelopMode"));
    cbCfgRunScript = new QCheckBox(QStringLiteral("Запуск скрипта из редактора файлов конфигураций"), extra);
    cbCfgRunScript->setObjectName(QStringLiteral("cbCfgRunScript"));
    ex->addWidget(cbCfgFullMode);
    ex->addWidget(cbCfgDevelopMode);
    ex->addWidget(cbCfgRunScript);
    ex->addStretch();
    scroll->setWidget(extra);
    PageControl->addTab(scroll, QStringLiteral("Дополнительно"));

    // "Отладка запросов"
    auto* tsQuery = new QWidget;
    tsQuery->setObjectName(QStringLiteral("tsQuery"));
    auto* qLay = new QVBoxLayout(tsQuery);
    auto* splitter = new QSplitter(Qt::Vertical, tsQuery);
    splitter->setObjectName(QStringLiteral("Splitter"));
    PageControlQuery = new QTabWidget;
    PageControlQuery->setObjectName(QStringLiteral("PageControlQuery"));
    auto* tsSql = new QWidget;
    auto* sqlLay = new QVBoxLayout(tsSql);
    bbTest1 = button("bbTest1", QStringLiteral("Тест-1"), tsSql);
    auto* testRow = new QHBoxLayout;
    testRow->addStretch();
    testRow->addWidget(bbTest1);
    sqlLay->addLayout(testRow);
    MemoQuery = new QPlainTextEdit(tsSql);
    MemoQuery->setObjectName(QStringLiteral("MemoQuery"));
    MemoQuery->setToolTip(kQueryHint);
    MemoQuery->installEventFilter(this);
    sqlLay->addWidget(MemoQuery);
    PageControlQuery->addTab(tsSql, QStringLiteral("Запрос"));
    MemoParams = new QPlainTextEdit;
    MemoParams->setObjectName(QStringLiteral("MemoParams"));
    MemoParams->setToolTip(kQueryHint);
    MemoParams->setPlainText(QStringLiteral("ROWCOUNT=10\nFIELDS=1\nFIELD1=ID"));
    PageControlQuery->addTab(MemoParams, QStringLiteral("Доп.параметры"));
    splitter->addWidget(PageControlQuery);
    auto* lower = new QWidget;
    auto* lowLay = new QVBoxLayout(lower);
    auto* runRow = new QHBoxLayout;
    cbQueryKind = new QComboBox(lower);
    cbQueryKind->setObjectName(QStringLiteral("cbQueryKind"));
    // The index plus one is the kind number given to RunQuery2: runquery is 1, runqueryzip is 4. A
    // new entry in the middle would shift the numbers after it.
    cbQueryKind->addItems({QStringLiteral("runquery"), QStringLiteral("runqueryex"), QStringLiteral("runquerypack"),
                           QStringLiteral("runqueryzip")});
    bbQueryResult = button("bbQueryResult", QStringLiteral("Выполнить запрос"), lower);
    bbSaveResult = button("bbSaveResult", QStringLiteral("Сохранить результат в файле..."), lower);
    runRow->addWidget(cbQueryKind);
    runRow->addWidget(bbQueryResult);
    runRow->addWidget(bbSaveResult);
    runRow->addStretch();
    lowLay->addLayout(runRow);
    MemoResult = new QPlainTextEdit(lower);
    MemoResult->setObjectName(QStringLiteral("MemoResult"));
    MemoResult->setReadOnly(true);
    lowLay->addWidget(MemoResult);
    splitter->addWidget(lower);
    qLay->addWidget(splitter);
    PageControl->addTab(tsQuery, QStringLiteral("Отладка запросов"));

    // Wraps a handler in a closure that holds its own copy, so the connection can call it after
    // the constructor has ended. Several handlers rethrow through raiseHere, and Qt does not
    // support exceptions leaving a slot, hence the way through uikit::guarded.
    auto guarded = [](auto fn) { return [fn] { uikit::guarded(fn); }; };
    connect(bbClearLog, &QPushButton::clicked, this, guarded([this] { bbClearLogClick(); }));
    connect(bbQueryResult, &QPushButton::clicked, this, guarded([this] { bbQueryResultClick(); }));
    connect(bbTest1, &QPushButton::clicked, this, guarded([this] { bbTest1Click(); }));
    connect(bbSaveResult, &QPushButton::clicked, this, guarded([this] { bbSaveResultClick(); }));
    connect(bbChangeWorkDate, &QPushButton::clicked, this, guarded([this] { bbChangeWorkDateClick(); }));
    connect(bbRefresh, &QPushButton::clicked, this, guarded([this] { bbRefreshClick(); }));
    connect(bbApply, &QPushButton::clicked, this, guarded([this] { bbApplyClick(); }));
    connect(BitBtn1, &QPushButton::clicked, this, guarded([this] { BitBtn1Click(); }));
    connect(bbResetScript, &QPushButton::clicked, this, guarded([this] { bbResetScriptClick(); }));
    // setChecked in code does not emit clicked, so these run on real clicks. cbCfgRunScript has no
    // connection because CfgEditorRunScriptByConfig reads its state on demand.
    connect(cbCfgFullMode, &QCheckBox::clicked, this, guarded([this] { cbCfgModeClick(); }));
    connect(cbCfgDevelopMode, &QCheckBox::clicked, this, guarded([this] { cbCfgModeClick(); }));

    PageControl->setCurrentIndex(0);
    dtpWorkDate->setDate(toQDate(qimlib::Work_Date));
    bbRefreshClick();
    // Filtering at the application lets F12 be seen whichever of its windows has the focus, even
    // while this one is hidden. Qt drops the filter when the window is destroyed.
    qApp->installEventFilter(this);
}

TDebugInfoForm::~TDebugInfoForm() = default;

// 10 characters of date, 2 spaces, 8 of time and ": " make 22, the width by which DoAddInfo
// indents continuation lines; change both together. An example is "2024/03/05  07:08:09: ".
// Milliseconds are dropped.
QString TDebugInfoForm::Stamp(rtl::TDateTime time) {
    rtl::Word h, n, s, ms;
    rtl::DecodeTime(time, h, n, s, ms);
    return slashDate(time) + QStringLiteral("  ") + two(h) + u':' + two(n) + u':' + two(s) + QStringLiteral(": ");
}

TDebugInfoForm* TDebugInfoForm::Instance() { return state().form; }
void TDebugInfoForm::SetDeveloperAllowed(bool allowed) { state().developerAllowed = allowed; }
bool TDebugInfoForm::DeveloperAllowed() { return state().developerAllowed; }

// InitialDebugInfo gives the window no owner, so no parent frees it. With no window the delete
// does nothing, and a later AddInfo builds a new one with an empty log.
void TDebugInfoForm::FreeDebugInfo() {
    delete state().form.data();
    state().form = nullptr;
}

void TDebugInfoForm::InitialDebugInfo() {
    try {
        if (!state().form) state().form = new TDebugInfoForm(nullptr);
    } catch (...) { raiseHere("InitialDebugInfo"); }
}

// Does not create the window: when there is none, it returns without an error.
void TDebugInfoForm::ShowDebugInfo() {
    try {
        TDebugInfoForm* f = state().form;
        if (!f) return;
        f->dtpWorkDate->setDate(toQDate(qimlib::Work_Date));
        // Changing a window flag hides the window, so show must come after this line. show also
        // brings in the queued log lines through showEvent.
        f->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        f->show();
        f->raise();
        f->activateWindow();
    } catch (...) { raiseHere("ShowDebugInfo"); }
}

void TDebugInfoForm::AddInfo(QObject* sender, const QString& text, bool newBlock) {
    try {
        InitialDebugInfo();
        state().form->DoAddInfo(sender, text, newBlock);
    } catch (...) { raiseHere("AddInfo"); }
}

// Counts the conversions before the text is used, taking "%%" as a plain percent sign: "%s of
// 100%%" counts one, "%s-%s" two, and a lone "%" at the end counts as one too. With none, fmt is
// logged unchanged and arg is ignored.
void TDebugInfoForm::AddInfoFmt(QObject* sender, const QString& fmt, bool newBlock, const QString& arg) {
    try {
        int conversions = 0;
        for (int i = 0; i < fmt.size(); ++i) {
            if (fmt[i] != u'%') continue;
            if (i + 1 < fmt.size() && fmt[i + 1] == u'%') {
                ++i;
                continue;
            }
            ++conversions;
        }
        const QString text = conversions == 0 ? fmt : rtl::Format(fmt, {rtl::Variant(arg)});
        // Format gets a single argument. Should it accept more conversions all the same, this
        // check still refuses the format before anything is logged.
        if (conversions > 1)
            throw rtl::EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(fmt));
        AddInfo(sender, text, newBlock);
    } catch (...) { raiseHere("AddInfo format str"); }
}

// Without a window the three switches read as off; asking for them does not create one.
bool TDebugInfoForm::CfgEditorFullMode() { return state().form && state().form->cbCfgFullMode->isChecked(); }
bool TDebugInfoForm::CfgEditorDevelopMode() { return state().form && state().form->cbCfgDevelopMode->isChecked(); }
bool TDebugInfoForm::CfgEditorRunScriptByConfig() { return state().form && state().form->cbCfgRunScript->isChecked(); }

// Builds one stamped entry, possibly of several lines. While the window is hidden the entry is
// split into lines and queued; otherwise it goes straight to the memo. Both ways put an empty line
// before it when newBlock is true.
void TDebugInfoForm::DoAddInfo(QObject* sender, const QString& text, bool newBlock) {
    try {
        QTextDocument* doc = MemoLog->document();
        QString objectPart;
        // className gives the qualified name, and the part after the last colon is kept:
        // "qimexch::TDebugInfoForm" is logged as "TDebugInfoForm".
        if (sender)
            objectPart = QStringLiteral("Объект = \"%1\"  ")
                             .arg(QString::fromLatin1(sender->metaObject()->className()).section(u':', -1));
        QString body = objectPart + text;
        // Lines after a "\r\n" are indented past the stamp, to start level with the first line's
        // text. A bare "\n" also starts a new line but gets no indent.
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n") + QString(22, u' '));
        const QString entry = Stamp(rtl::Now()) + body;
        if (!isVisible()) {
            if (newBlock) FPendingLines.emplace_back();
            // The queue holds single lines, not entries, so that its length can be compared with
            // the memo's limit. With 5000 lines queued, an entry of 3 lines and no new block
            // pushes out the oldest 3.
            for (const QString& line : entry.split(u'\n')) FPendingLines.push_back(line);
            // no more lines than the log keeps: the memo drops its own first lines when shown
            while (FPendingLines.size() > size_t(kMaxLines)) FPendingLines.pop_front();
            return;
        }
        // Lines still queued are older than this entry, so they must go in first.
        PutPendingLines();
        if (doc->isEmpty()) {
            // an empty memo has no line yet: the first entry (or the empty line) is its first line
            MemoLog->setPlainText(newBlock ? QStringLiteral("\n") + entry : entry);
        } else {
            if (newBlock) MemoLog->appendPlainText(QString());
            MemoLog->appendPlainText(entry);
        }
        MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
    } catch (...) { raiseHere("DoAddInfo"); }
}

// Hands the whole queue to the memo as one text, so it is inserted once rather than line by line.
// The early return matters because showEvent and DoAddInfo call this without checking the queue.
void TDebugInfoForm::PutPendingLines() {
    if (FPendingLines.empty()) return;
    QStringList lines;
    lines.reserve(qsizetype(FPendingLines.size()));
    for (QString& line : FPendingLines) lines.push_back(std::move(line));
    // The loop moved the strings out but left the elements in place; without this they would come
    // back as extra lines at the next call.
    FPendingLines.clear();
    // the memo drops its first lines past its limit as the lines come in
    if (MemoLog->document()->isEmpty())
        MemoLog->setPlainText(lines.join(u'\n'));
    else
        MemoLog->appendPlainText(lines.join(u'\n'));
    MemoLog->verticalScrollBar()->setValue(MemoLog->verticalScrollBar()->maximum());
}

void TDebugInfoForm::showEvent(QShowEvent* event) {
    PutPendingLines();
    QDialog::showEvent(event);
}

// The queue is cleared too, so that lines waiting there do not turn up after the log was emptied.
void TDebugInfoForm::bbClearLogClick() {
    FPendingLines.clear();
    MemoLog->clear();
}

// Clears the old reply first, so an empty query or a failed call leaves an empty result rather
// than the previous one.
void TDebugInfoForm::bbQueryResultClick() {
    try {
        MemoResult->clear();
        const QString sql = MemoQuery->toPlainText().trimmed();
        if (sql.isEmpty()) return;
        QString params = MemoParams->toPlainText().trimmed();
        params.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
        QString reply = qimlib::RunQuery2(cbQueryKind->currentIndex() + 1, sql, rtl::Variant::Null(), params);
        // Breaks the reply before each "<" for reading: "<a><b/></a>" becomes three lines after an
        // empty first one. The breaks are part of the memo's text, so bbSaveResultClick writes
        // them to the file as well.
        reply.replace(QStringLiteral("<"), QStringLiteral("\n<"));
        MemoResult->setPlainText(reply);
    } catch (...) { raiseHere("bbQueryResultClick"); }
}

void TDebugInfoForm::bbTest1Click() {
    MemoQuery->setPlainText(QStringLiteral("select * from org"));
    bbQueryResultClick();
}

void TDebugInfoForm::bbSaveResultClick() {
    uikit::SaveFileRequest request;
    request.caption = QStringLiteral("Куда сохранить результат запроса");
    request.folder = QCoreApplication::applicationDirPath();
    request.defaultSuffix = QStringLiteral("txt");
    request.filter = QStringLiteral("Текст (*.txt);;Все файлы (*)");
    const QString file = uikit::dialogs().saveFileName(this, request);
    if (file.isEmpty()) return;
    QStringList lines = MemoQuery->toPlainText().split(u'\n');
    // The query comes first, then a rule of 44 dashes between empty lines, then the result. The
    // memos give "\n" between lines, so both texts are split here and joined again with "\r\n".
    lines << QString() << QString(44, u'-') << QString() << MemoResult->toPlainText().split(u'\n');
    rtl::WriteFileAtomic(file, rtl::StringToCp1251(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
}

void TDebugInfoForm::bbChangeWorkDateClick() {
    try {
        const QDate d = dtpWorkDate->date();
        // The new date counts for whatever reads the global from now on. The log entry is built
        // from the global, not from the field, so it shows the value really stored.
        qimlib::Work_Date = rtl::EncodeDate(d.year(), d.month(), d.day());
        AddInfoFmt(this, QStringLiteral("Изменение рабочей даты на = \"%s\"."), true, slashDate(qimlib::Work_Date));
    } catch (...) { raiseHere("bbChangeWorkDateClick"); }
}

void TDebugInfoForm::bbRefreshClick() {
    seRecCountLoadCach->setValue(qimlib::vDataSetRecCountLoadCach);
    seCachSize->setValue(qimlib::vDataSetCachSize);
}

// Both values are checked before either is stored, so a refusal leaves both globals as they were
// and the user's entries in place. 49 is refused, 50 is accepted.
void TDebugInfoForm::bbApplyClick() {
    if (seRecCountLoadCach->value() < 50) {
        uikit::dialogs().messageBox(this, QMessageBox::Information, QApplication::applicationName(),
                                    QStringLiteral("Недопустимое значение количества данных для загрузки dataset по "
                                                   "новому алгоритму."),
                                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    if (seCachSize->value() < 50) {
        uikit::dialogs().messageBox(this, QMessageBox::Information, QApplication::applicationName(),
                                    QStringLiteral("Недопустимое значение количества записей для кэша."),
                                    QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    qimlib::vDataSetRecCountLoadCach = seRecCountLoadCach->value();
    qimlib::vDataSetCachSize = seCachSize->value();
    bbRefreshClick();
}

void TDebugInfoForm::BitBtn1Click() {
    try {
        // Created without a parent, so the unique_ptr frees the window when the dialog ends or an
        // exception is thrown. picker just borrows it and must not outlive it.
        std::unique_ptr<QWidget> window(CreateWindowByClass(QStringLiteral("TFormKbk"), nullptr));
        auto* picker = qobject_cast<hulvi::TFormKbk*>(window.get());
        if (!picker) throw rtl::Exception(QStringLiteral("Class TFormKbk not found"));
        picker->SetKbk_Code(static_cast<hulvi::TKbk_Code>(cbKbkCode->currentIndex()));
        picker->UpdateKBKCodes(QString());
        uikit::dialogs().execDialog(*picker);
    } catch (...) { raiseHere("BitBtn1Click"); }
}

void TDebugInfoForm::bbResetScriptClick() { brisca::fsScriptLoadFromFile(QString()); }

// Passes on both modes, whichever box was clicked. With no editor there nothing is sent; the state
// stays in the boxes, where the static calls can read it.
void TDebugInfoForm::cbCfgModeClick() {
    if (IConfigEditorExch* editor = ConfigEditorExch()) {
        editor->SetFullMode(cbCfgFullMode->isChecked());
        editor->SetDevelopMode(cbCfgDevelopMode->isChecked());
    }
}

bool TDebugInfoForm::eventFilter(QObject* watched, QEvent* event) {
    // FLastChord is compared as an address and not dereferenced, because the event is gone after
    // its delivery. A later event can reuse that address, so a key release clears it; otherwise a
    // new F12 press could be taken for the old one.
    if (event->type() == QEvent::KeyRelease) FLastChord = nullptr;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The filter sees keys for the whole application, hence the test on MemoQuery. Control
        // must be the sole modifier. Returning true keeps the key from the editor.
        if (watched == MemoQuery && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::ControlModifier) {
            uikit::guarded([this] { bbQueryResultClick(); });
            return true;
        }
        // a key event travels up from the focus widget: act on it once
        if (key->key() == Qt::Key_F12 && event != FLastChord) {
            FLastChord = event;
            const Qt::KeyboardModifiers m = uikit::keyboardModifiers();
            const Qt::KeyboardModifiers all = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
            // Control, Shift and Alt must all be held; further modifiers do not matter.
            // DeveloperAllowed is asked at each press, so a change through SetDeveloperAllowed
            // counts from the next one. F12 is not consumed here.
            if ((m & all) == all && DeveloperAllowed()) uikit::guarded([] { ShowDebugInfo(); });
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qimexch

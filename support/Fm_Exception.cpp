/*
 * Shows a failure to the user: a message sized to its text, an expandable details area, and
 * buttons that save a text report or a picture of the screen. The constructor builds the widgets
 * and consumes a pending script error, which decides the caption. The texts must be set before
 * FormShow, because it collapses the window to the message's size, enables the details button and
 * logs both texts. From then on FAlterShown holds the expanded state, and alterShow and alterHide
 * change it together with the height limits. Both save paths get a name from chooseFile, but the
 * screen copy is taken later, from Timer.
 */
#include "support/Fm_Exception.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "rtl/CodePage.h"
#include "rtl/DateUtils.h"
#include "rtl/Exception.h"
#include "rtl/FileTexts.h"
#include "rtl/FileWrite.h"
#include "rtl/Home.h"
#include "rtl/SysUtils.h"
#include "support/Un_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

namespace zembo {

namespace {
// applicationDisplayName belongs to QGuiApplication, so the cast keeps a console or not yet
// created application on the plain name.
QString applicationTitle() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return app->applicationDisplayName();
    return QCoreApplication::applicationName();
}

// Takes the first visible main window among the top-level widgets. Without a widget application or
// such a window the application title stands in, so the first line of a report still names the
// program.
QString mainWindowCaption() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w->windowTitle();
    }
    return applicationTitle();
}

// Only the last suffix is cut: "prog.v2.exe" gives "prog.v2". chooseFile builds its proposed name
// from this.
QString exeBaseName() {
    const QFileInfo fi(QCoreApplication::applicationFilePath());
    return fi.suffix().isEmpty() ? fi.fileName() : fi.completeBaseName();
}

// Writes the flat list as rows. The list alternates position and unit, so entries 0 and 1 make the
// first ROW and entries 2 and 3 the second.
void writeScriptStack(const QStringList& stack) {
    xmldom::Document doc;
    xmldom::Node root = doc.createElement(QStringLiteral("ROOT"));
    doc.appendChild(root);
    // The bound i + 1 < size keeps the second read inside the list: with 5 entries the loop runs
    // for 0 and 2 and leaves the unpaired fifth out. An empty list gives a bare ROOT.
    for (qsizetype i = 0; i + 1 < stack.size(); i += 2) {
        xmldom::Node row = doc.createElement(QStringLiteral("ROW"));
        row.setAttribute(QStringLiteral("SourcePos"), stack[i]);
        row.setAttribute(QStringLiteral("UnitName"), stack[i + 1]);
        root.appendChild(row);
    }
    // a new stack file may be replaced by the others of the folder's group, as the program log
    rtl::WriteFileAtomic(ScriptStackFileName(), doc.saveBytes(), ProgramFileModeOf(ScriptStackFileName()));
}

// Both text areas come from here, so they wrap at the widget width and allow selecting and copying
// but no editing. The parent owns the result.
QPlainTextEdit* memo(QWidget* parent, const char* name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    return m;
}
} // namespace

// Builds the whole window, then looks for a script failure. Child widgets, actions and the timer
// are freed by Qt through their parents, so the destructor has nothing to delete.
TFmException::TFmException(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmException"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // The message box font makes the window look like the platform's own message boxes. It is set
    // before the children are created, and SetMessage measures with the font Message ends up with.
    QFont font = QApplication::font("QMessageBox");
    setFont(font);

    PanelMessage = new QWidget(this);
    PanelMessage->setObjectName(QStringLiteral("PanelMessage"));
    Icon = new QLabel(PanelMessage);
    Icon->setObjectName(QStringLiteral("Icon"));
    Icon->setFixedSize(32, 32);
    Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    Message = memo(PanelMessage, "Message");
    Message->setFrameShape(QFrame::NoFrame);
    // Without focus the message stays out of the Tab order, and the keyboard stays with the
    // buttons.
    Message->setFocusPolicy(Qt::NoFocus);
    Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Base is the memo's background; painting it in the button colour makes the message look like
    // a label on the panel.
    QPalette pal = Message->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    Message->setPalette(pal);

    ButtonOk = new QPushButton(QStringLiteral("Ok"), PanelMessage);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonAlter = new QPushButton(QStringLiteral(">>"), PanelMessage);
    ButtonAlter->setObjectName(QStringLiteral("ButtonAlter"));
    Button3 = new QPushButton(QStringLiteral("Сохранить текст"), PanelMessage);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("Сохранить экран"), PanelMessage);
    Button4->setObjectName(QStringLiteral("Button4"));
    Bevel = new QFrame(PanelMessage);
    Bevel->setObjectName(QStringLiteral("Bevel"));
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);

    aAlterShow = new QAction(QStringLiteral(">>"), this);
    aAlterShow->setObjectName(QStringLiteral("aAlterShow"));
    aAlterHide = new QAction(QStringLiteral("<<"), this);
    aAlterHide->setObjectName(QStringLiteral("aAlterHide"));
    aFileSave = new QAction(QStringLiteral("Сохранить текст"), this);
    aFileSave->setObjectName(QStringLiteral("aFileSave"));
    aScreenSave = new QAction(QStringLiteral("Сохранить экран"), this);
    aScreenSave->setObjectName(QStringLiteral("aScreenSave"));
    // A single shot after 100 ms: screenSave starts it, and the delay gives the closed file dialog
    // time to leave the screen before the picture is taken.
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setSingleShot(true);
    Timer->setInterval(100);

    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    // One button serves both directions: the state at the moment of the click picks the action, so
    // FAlterShown must be right before control returns to the event loop.
    connect(ButtonAlter, &QPushButton::clicked, this, [this] { (FAlterShown ? aAlterHide : aAlterShow)->trigger(); });
    connect(Button3, &QPushButton::clicked, aFileSave, &QAction::trigger);
    connect(Button4, &QPushButton::clicked, aScreenSave, &QAction::trigger);
    connect(aAlterShow, &QAction::triggered, this, [this] { alterShow(); });
    connect(aAlterHide, &QAction::triggered, this, [this] { alterHide(); });
    connect(aFileSave, &QAction::triggered, this, [this] { fileSave(); });
    connect(aScreenSave, &QAction::triggered, this, [this] { screenSave(); });
    connect(Timer, &QTimer::timeout, this, [this] {
        Timer->stop();
        SaveScreen(FScreenFile);
    });

    auto* grid = new QGridLayout(PanelMessage);
    grid->addWidget(Icon, 0, 0, Qt::AlignVCenter | Qt::AlignHCenter);
    grid->addWidget(Message, 0, 1, Qt::AlignVCenter);
    auto* side = new QVBoxLayout;
    side->addWidget(ButtonOk);
    side->addWidget(ButtonAlter);
    side->addStretch(1);
    grid->addLayout(side, 0, 2);
    grid->addWidget(Bevel, 1, 0, 1, 3);
    auto* saves = new QHBoxLayout;
    saves->addStretch(1);
    saves->addWidget(Button3);
    saves->addWidget(Button4);
    grid->addLayout(saves, 2, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    PanelAlterMessage = new QWidget(this);
    PanelAlterMessage->setObjectName(QStringLiteral("PanelAlterMessage"));
    AlterMessage = memo(PanelAlterMessage, "AlterMessage");
    AlterMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* alterLayout = new QVBoxLayout(PanelAlterMessage);
    alterLayout->addWidget(AlterMessage);
    // 89 is the starting height of the details and also the least height they get when expanded.
    // FAlterHeight later follows the user's resizing, FAlterMinimum stays.
    PanelAlterMessage->resize(PanelAlterMessage->width(), 89);
    FAlterHeight = 89;
    FAlterMinimum = 89;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelMessage);
    // The stretch of 1 gives extra window height to the details, while the message panel keeps its
    // own.
    layout->addWidget(PanelAlterMessage, 1);
    setMinimumWidth(400);

    // A failure that came from a script: the engine's last exception is set.
    QString caption = applicationTitle();
    // Whatever fails while the script state is read, the window must still open. The caption is
    // assigned before the stack is fetched, so a failure there leaves the script caption in place.
    try {
        if (IScriptErrorSource* script = ScriptErrorSource()) {
            if (!script->LastExceptionMessage().isEmpty()) {
                caption = QStringLiteral("Ошибка при выполнении скрипта");
                const QStringList stack = script->ListStack();
                if (!stack.isEmpty()) {
                    // The stack file is a help for the script editor: the error itself
                    // is still shown, and a failed write of the file neither hides nor
                    // replaces the failure that is reported (the program tells a
                    // failed write of the script by its text).
                    const rtl::TKeepLastFileWriteError keep;
                    // Swallowing the failure here, and that of the log call inside, lets control
                    // reach ClearLastException below.
                    try {
                        writeScriptStack(stack);
                    } catch (...) {
                        try {
                            QimExchangeLog(rtl::CurrentExceptionText(), 0);
                        } catch (...) {}
                    }
                }
            }
            // Clears the error once it has been used; otherwise the next dialog, for a failure
            // outside any script, would again take the script caption.
            script->ClearLastException();
        }
    } catch (...) {}
    setWindowTitle(caption);
}

TFmException::~TFmException() = default;

// Examples: " File not found " becomes "File not found.", "Continue?" stays as it is. Empty or
// blank text gives an empty string with no full stop, and FormShow and ReportText rely on that to
// detect missing details.
QString TFmException::Punctuate(const QString& text) {
    QString t = rtl::Trim(text);
    if (!t.isEmpty()) {
        const QChar last = t.back();
        if (last != QLatin1Char('!') && last != QLatin1Char('.') && last != QLatin1Char('?')) t += QLatin1Char('.');
    }
    return t;
}

namespace {
// The text as the window shows it: a bare CR (the line break of many
// messages) breaks the line as CR LF does.
QString shownText(const QString& text) {
    QString t = text;
    // CR LF has to be replaced first. In the other order its CR would become a second line feed,
    // and each such break would show as an empty line.
    return t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}
} // namespace

// Keeps the punctuated text with its original line breaks for the log and the report, and shows a
// converted copy. The memo gets the measured size of that copy, limited by the screen.
void TFmException::SetMessage(const QString& text) {
    FMessage = Punctuate(text);
    const QString shown = shownText(FMessage);
    // These figures serve only when there is no primary screen.
    QRect avail(0, 0, 1024, 768);
    if (QScreen* screen = QGuiApplication::primaryScreen()) avail = screen->availableGeometry();
    const QFontMetrics fm(Message->font());
    // Half the screen less the icon and the button, but at least 100. With 1920 pixels available
    // and a button 80 wide: 960 - 32 - 80 = 848.
    const int maxWidth = std::max(100, avail.width() / 2 - 32 - ButtonOk->sizeHint().width());
    // The huge height leaves the text unlimited downwards, so only the width forces wrapping and r
    // returns the full height needed.
    QRect r = fm.boundingRect(QRect(0, 0, maxWidth, 1 << 20), Qt::TextWordWrap | Qt::TextExpandTabs, shown);
    int width = r.width() + 8;
    int height = std::max(r.height(), fm.height());
    const int third = avail.height() / 3;
    // A long text is held to a third of the screen and scrolls. With 1080 pixels available the
    // limit is 360. The scroll bar's width is added so that it does not take room from the
    // measured lines.
    if (height > third) {
        height = third;
        Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    } else {
        Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // The measured size covers the text alone; the frame and the document margin on both sides are
    // added, or the last words would wrap or be cut.
    const int frame = 2 * Message->frameWidth() + 2 * static_cast<int>(Message->document()->documentMargin());
    Message->setMinimumWidth(width + frame);
    Message->setFixedHeight(height + frame);
    Message->setPlainText(shown);
    PanelMessage->adjustSize();
}

void TFmException::SetAlterMessage(const QString& text) {
    FAlterMessage = Punctuate(text);
    AlterMessage->setPlainText(shownText(FAlterMessage));
}

// Brings the window to its collapsed state. Call it after SetMessage and SetAlterMessage, since it
// uses both texts.
void TFmException::FormShow() {
    QApplication::beep();
    // alterHide returns at once when the flag is false, so it is forced to true to make the
    // collapse run whatever the earlier state.
    FAlterShown = true;
    alterHide();
    ButtonAlter->setEnabled(!FAlterMessage.isEmpty());
    if (!ErrorDialogLogs()) return;
    try {
        QimExchangeLog(FMessage, 0);
        // no empty entry for a message without details
        if (!FAlterMessage.isEmpty()) QimExchangeLog(FAlterMessage, 0);
    } catch (...) {
        // The log is not the place to report the failure of the error display.
    }
}

bool TFmException::DetailsShown() const { return FAlterShown; }

void TFmException::updateAlterButton() { ButtonAlter->setText(FAlterShown ? aAlterHide->text() : aAlterShow->text()); }

// Expands by the remembered details height. The maximum is lifted first, because alterHide pinned
// it to the collapsed height and resize would be clamped there. From 150 with details of 89 the
// window goes to 239.
void TFmException::alterShow() {
    if (FAlterShown) return;
    const int collapsed = height();
    setMaximumHeight(QWIDGETSIZE_MAX);
    setMinimumHeight(collapsed + FAlterMinimum);
    PanelAlterMessage->setVisible(true);
    resize(width(), collapsed + FAlterHeight);
    FAlterShown = true;
    updateAlterButton();
}

void TFmException::alterHide() {
    if (!FAlterShown) return;
    // Remembers the height the user gave the details, so the next expansion restores it. A panel
    // not on screen has no such height, and the stored one is kept.
    if (PanelAlterMessage->isVisible()) FAlterHeight = PanelAlterMessage->height();
    PanelAlterMessage->setVisible(false);
    setMinimumHeight(0);
    const int collapsed = PanelMessage->sizeHint().height();
    setMinimumHeight(collapsed);
    // Equal minimum and maximum lock the height while collapsed; the width stays adjustable and is
    // only widened if the layout needs it.
    setMaximumHeight(collapsed);
    resize(std::max(width(), sizeHint().width()), collapsed);
    FAlterShown = false;
    updateAlterButton();
}

QString TFmException::ReportText() const {
    // The clock is read once, so date and time belong to the same moment even around midnight.
    const double now = rtl::Now();
    QString text;
    text += mainWindowCaption() + QStringLiteral("\r\n");
    text += QStringLiteral("Версия программы: ") + ProgramVersion + QStringLiteral("\r\n");
    text += QStringLiteral("Версия сервера: ") + Qim_Version + QStringLiteral("\r\n");
    text += QStringLiteral("Дата: ") + rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), now) +
            QStringLiteral(" время: ") + rtl::FormatDateTime(QStringLiteral("hh:nn:ss"), now) + QStringLiteral("\r\n");
    text += QStringLiteral("Ошибка: ") + FMessage + QStringLiteral("\r\n");
    if (!FAlterMessage.isEmpty()) text += QStringLiteral("Расшифровка: ") + FAlterMessage + QStringLiteral("\r\n");
    return text;
}

void TFmException::SaveReport(const QString& fileName) const {
    rtl::WriteFileAtomic(fileName, rtl::StringToCp1251(ReportText()));
}

// Throws for a missing picture, a failed conversion or a failed write; the first two are told
// apart by the text in the exception.
void TFmException::SaveScreen(const QString& fileName) const {
    QPixmap shot;
    if (QScreen* screen = QGuiApplication::primaryScreen()) shot = screen->grabWindow(0);
    // made in memory first, then written whole: a save that fails (a full
    // disk) leaves no empty or cut picture behind, and an old file stays
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (shot.isNull() || !buffer.open(QIODevice::WriteOnly) || !shot.save(&buffer, "BMP"))
        throw rtl::EFCreateError(rtl::CannotCreateFileText(
            fileName, shot.isNull() ? QStringLiteral("нет изображения экрана")
                                    : QStringLiteral("не удалось преобразовать изображение в BMP")));
    rtl::WriteFileAtomic(fileName, bytes);
}

// Returns the full name to write, or an empty string when the user cancels or declines to
// overwrite; callers then save nothing.
QString TFmException::chooseFile(const QString& filter, const QString& suffix) {
    uikit::SaveFileRequest request;
    request.folder = rtl::FindHomeFolder();
    request.filter = filter;
    request.defaultSuffix = suffix;
    request.proposedName = exeBaseName() + QStringLiteral("_Err");
    QString name = uikit::dialogs().saveFileName(this, request);
    if (name.isEmpty()) return QString();
    // A typed "report" becomes "report.txt", unless a file named exactly "report" exists, which is
    // then taken as the one meant. The overwrite question follows, so it checks the final name.
    if (QFileInfo(name).suffix().isEmpty() && !QFileInfo::exists(name)) name += QLatin1Char('.') + suffix;
    if (QFileInfo::exists(name) &&
        uikit::dialogs().messageBox(this, QMessageBox::Question, windowTitle(),
                                    QStringLiteral("Файл уже существует\r\n      Переписать ?"),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return QString();
    return name;
}

void TFmException::fileSave() {
    const QString name = chooseFile(QStringLiteral("Текст (*.txt)"), QStringLiteral("txt"));
    if (!name.isEmpty()) SaveReport(name);
}

void TFmException::screenSave() {
    const QString name = chooseFile(QStringLiteral("Картинки (*.bmp)"), QStringLiteral("bmp"));
    if (name.isEmpty()) return;
    // The name is kept in a field because the picture is taken from the timer, after this method
    // has returned.
    FScreenFile = name;
    Timer->start();
}

// QDialog sends both Esc and the title bar's close button through reject, so either way of closing
// yields the accepted result.
void TFmException::reject() { accept(); }

} // namespace zembo

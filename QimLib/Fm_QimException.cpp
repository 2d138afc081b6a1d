/*
 * Builds a small modal question window whose geometry is computed by hand from the message text.
 * ConfirmIgnorableError drives it: the constructor places the controls, SetMessage sizes
 * everything to the text, and the dialog is then run modally. FMessage carries the prepared text
 * from SetMessage to showEvent, which logs it, so SetMessage has to run before the window is
 * shown. The title is taken once, at construction, from the session globals and the login window.
 */
#include "QimLib/Fm_QimException.h"

#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "rtl/DateUtils.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

namespace qimlib {

namespace {

// Starts at 1 because entry 0 is the program itself. The prefix matches in either letter case and
// the first match wins: "/MUTEX=A1" gives "A1". Without the switch, or without a CommandLine
// provider, the result is empty.
QString MutexSwitch() {
    const auto& env = SettingsEnvironment();
    const QStringList cmd = env.CommandLine ? env.CommandLine() : QStringList();
    for (int i = 1; i < cmd.size(); ++i)
        if (cmd[i].startsWith(QLatin1String("/mutex="), Qt::CaseInsensitive)) return cmd[i].mid(7);
    return QString();
}

} // namespace

TFmQimException::TFmQimException(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmQimException"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(301, 113);
    setMinimumWidth(400);

    Message = new QPlainTextEdit(this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setReadOnly(true);
    Message->setFrameShape(QFrame::NoFrame);
    // ClickFocus keeps the memo out of the Tab order; the constructor still focuses it explicitly
    // at its end.
    Message->setFocusPolicy(Qt::ClickFocus);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Message->setCursorWidth(0);
    Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = Message->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Button));
    Message->setPalette(pal);
    Message->document()->setDocumentMargin(0);

    // the icon stands where the memo was designed; the memo moves right of it
    Message->setGeometry(FMessageLeft * 2 + 32, FMessageTop, 301 - (FMessageLeft * 3 + 32), 60);
    Icon = new QLabel(this);
    Icon->setObjectName(QStringLiteral("Icon"));
    Icon->setGeometry(FMessageLeft, FMessageTop, 32, 32);
    Icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));

    Bevel = new QFrame(this);
    Bevel->setObjectName(QStringLiteral("Bevel"));
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    Panel = new QWidget(this);
    Panel->setObjectName(QStringLiteral("Panel"));
    btnYes = new QPushButton(QStringLiteral("Игнорировать"), Panel);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnCancel = new QPushButton(QStringLiteral("Нет"), Panel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout(Panel);
    buttons->setContentsMargins(8, 4, 8, 8);
    buttons->addStretch(1);
    buttons->addWidget(btnYes);
    buttons->addWidget(btnCancel);
    connect(btnYes, &QPushButton::clicked, this, [this] { done(QMessageBox::Yes); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QMessageBox::No); });

    // With a login window the title reads like "05.03.2024 Main 2024 - A1 (user1)"; without one,
    // the budget, year and user parts stay blank.
    QString caption = rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy "), Work_Date);
    if (FmQimLogin)
        caption += FmQimLogin->Budget->currentText() + u' ' + FmQimLogin->Year->currentText();
    else
        caption += u' ';
    caption += QStringLiteral(" - ") + MutexSwitch() + QStringLiteral(" (") +
               (FmQimLogin ? FmQimLogin->User->text() : QString()) + u')';
    setWindowTitle(caption);
    Message->setFocus();
}

void TFmQimException::SetMessage(const QString& text) {
    QString t = text.trimmed();
    // The empty test must come first, since back() needs at least one character. Empty text
    // therefore stays empty and gets no full stop.
    if (!t.isEmpty() && !QStringLiteral("!.?").contains(t.back())) t += u'.';
    FMessage = t;

    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    const int panelHeight = Panel->sizeHint().height();
    // Three margins of 8 plus the 32 pixel icon make 56, so a screen 1920 wide allows the text 960
    // - 56 = 904 pixels before it wraps.
    const int outside = FMessageLeft * 3 + 32; // window width outside the memo
    const int maxWidth = std::max(100, screen.width() / 2 - outside);
    const QFontMetrics fm(Message->font());
    QRect r = fm.boundingRect(QRect(0, 0, maxWidth, 100000), Qt::TextWordWrap | Qt::TextExpandTabs,
                              t.isEmpty() ? QStringLiteral(" ") : t);
    int w = r.width() + 8;
    int h = r.height();
    const bool scroll = h > screen.height() / 3;
    if (scroll) {
        h = screen.height() / 3;
        Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // The bar takes its width from inside the memo, so the memo grows by that much to keep the
        // measured wrapping.
        w += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    }
    // The memo is never lower than the icon beside it.
    h = std::max(h, 32);
    const int width = std::max(400, w + outside);
    const int memoWidth = width - outside;
    // Top margin, text, gap, bevel and button panel: a one-line message with h = 32 gives 8 + 32 +
    // 8 + 2 = 50 plus the panel.
    const int height = FMessageTop + h + 8 + 2 + panelHeight;
    setMinimumSize(width, height);
    resize(width, height);
    Message->setGeometry(FMessageLeft * 2 + 32, FMessageTop, memoWidth, h);
    // Centres the icon on the memo: h = 60 gives (16 + 60 - 32) / 2 = 22.
    Icon->move(FMessageLeft, (2 * FMessageTop + h - Icon->height()) / 2);
    Bevel->setGeometry(FMessageLeft, FMessageTop + h + 6, width - 2 * FMessageLeft, 2);
    Panel->setGeometry(0, FMessageTop + h + 8, width, panelHeight);
    Message->setPlainText(t);
}

void TFmQimException::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Done at show time, when SetMessage has already fixed the size that the centring depends on.
    if (auto* s = screen()) move(s->availableGeometry().center() - rect().center());
    try {
        zembo::QimExchangeLog(FMessage, 0);
    } catch (...) {
        // the question is shown even when the log cannot be written
    }
}

void TFmQimException::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // QDialog's own handling of Escape would end with 0 instead of the Cancel code.
        done(QMessageBox::Cancel);
        return;
    }
    QDialog::keyPressEvent(e);
}

void TFmQimException::closeEvent(QCloseEvent* e) {
    if (result() != QMessageBox::Yes && result() != QMessageBox::No) setResult(QMessageBox::Cancel);
    QDialog::closeEvent(e);
}

// Only the Yes code counts as consent; every other way of ending the dialog returns false.
bool ConfirmIgnorableError(const QString& message) {
    TFmQimException window;
    window.SetMessage(message);
    return uikit::dialogs().execDialog(window) == QMessageBox::Yes;
}

} // namespace qimlib

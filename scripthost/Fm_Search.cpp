/*
 * Builds the search dialog, the replace dialog derived from it, and the prompt that asks before
 * each replacement. The widgets hold the options themselves: getters and setters go straight to
 * them, so there is no second copy to keep in step. Closing a search or replace dialog with OK
 * moves its texts to the top of their histories, which callers load and save as one string. The
 * prompt answers with QMessageBox button codes and places itself near the found text without
 * covering it.
 */
#include "scripthost/Fm_Search.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace brisca {

// The prompt built last, or null when there is none. A QPointer also becomes null by itself when
// the dialog is destroyed.
QPointer<TFmReplace> FmReplace;

// Takes the first entries, which are the newest ones since PushHistory inserts at the top. The
// limit cuts just the returned string, not the box.
QString ComboHistory(const QComboBox* box, int limit) {
    QStringList items;
    for (int i = 0; i < box->count() && i < limit; ++i) items << box->itemText(i);
    return items.join(QStringLiteral("\r\n"));
}

// Clearing the box also empties its edit field, so the typed text is saved first and put back at
// the end.
void SetComboHistory(QComboBox* box, const QString& history) {
    const QString text = box->currentText();
    box->clear();
    // Splitting an empty string would give one empty entry, hence the check. Removing a trailing
    // carriage return lets both kinds of line ending load.
    if (!history.isEmpty()) {
        QStringList items = history.split(u'\n');
        for (QString& s : items)
            if (s.endsWith(u'\r')) s.chop(1);
        box->addItems(items);
    }
    box->setEditText(text);
}

// Moves the current text to the top without doubling it: with a, b, c in the list and c typed, the
// result is c, a, b. Empty text is not recorded.
void PushHistory(QComboBox* box) {
    const QString text = box->currentText();
    if (text.isEmpty()) return;
    const int at = box->findText(text, Qt::MatchExactly);
    if (at >= 0) box->removeItem(at);
    box->insertItem(0, text);
    // Removing and inserting items can change the edit field, so the text is set again.
    box->setEditText(text);
}

namespace {
QComboBox* historyBox() {
    auto* box = new QComboBox;
    box->setEditable(true);
    // Keeps Enter from adding an entry, which leaves the history to PushHistory.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumWidth(280);
    return box;
}
} // namespace

TFmTextSearch::TFmTextSearch(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmTextSearch"));
    setWindowTitle(QStringLiteral("Поиск текста"));
    FGrid = new QGridLayout(this);
    auto* label = new QLabel(QStringLiteral("&Искать:"));
    cbSearchText = historyBox();
    cbSearchText->setObjectName(QStringLiteral("cbSearchText"));
    label->setBuddy(cbSearchText);
    FGrid->addWidget(label, 0, 0);
    FGrid->addWidget(cbSearchText, 0, 1);

    auto* options = new QGroupBox(QStringLiteral("Параметры"));
    options->setObjectName(QStringLiteral("gbSearchOptions"));
    auto* ol = new QVBoxLayout(options);
    // Makes a check box, adds it to the options group and returns it; the order of the calls below
    // is the order on screen.
    auto check = [ol](const char* name, const QString& caption) {
        auto* c = new QCheckBox(caption);
        c->setObjectName(QString::fromLatin1(name));
        ol->addWidget(c);
        return c;
    };
    cbSearchCaseSensitive = check("cbSearchCaseSensitive", QStringLiteral("Учитывать ре&гистр"));
    cbSearchWholeWords = check("cbSearchWholeWords", QStringLiteral("Только &слова целиком"));
    cbSearchFromCursor = check("cbSearchFromCursor", QStringLiteral("От &курсора"));
    cbSearchSelectedOnly = check("cbSearchSelectedOnly", QStringLiteral("В выделенном &тексте"));
    cbRegularExpression = check("cbRegularExpression", QStringLiteral("&Регулярное выражение"));

    auto* direction = new QGroupBox(QStringLiteral("Направление"));
    direction->setObjectName(QStringLiteral("rgSearchDirection"));
    auto* dl = new QVBoxLayout(direction);
    rbForward = new QRadioButton(QStringLiteral("&Вперёд"));
    rbBackward = new QRadioButton(QStringLiteral("&Назад"));
    // The two buttons share a parent and so exclude each other; one must be checked from the
    // start.
    rbForward->setChecked(true);
    dl->addWidget(rbForward);
    dl->addWidget(rbBackward);
    dl->addStretch();

    auto* groups = new QHBoxLayout;
    groups->addWidget(options, 1);
    groups->addWidget(direction, 1);
    // Row 1 of the grid stays free for the replacement field that TFmTextReplace adds.
    FGrid->addLayout(groups, 2, 0, 1, 2);

    btnOK = new QPushButton(QStringLiteral("ОК"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"));
    // Both accept and reject end in the virtual done, which is where the histories are updated.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    FGrid->addLayout(buttons, 3, 0, 1, 2);
}

bool TFmTextSearch::GetSearchBackwards() const { return rbBackward->isChecked(); }
// Checks one of the pair instead of unchecking the other, because an exclusive radio button cannot
// be cleared by setting it to false.
void TFmTextSearch::SetSearchBackwards(bool value) { (value ? rbBackward : rbForward)->setChecked(true); }
bool TFmTextSearch::GetSearchCaseSensitive() const { return cbSearchCaseSensitive->isChecked(); }
void TFmTextSearch::SetSearchCaseSensitive(bool value) { cbSearchCaseSensitive->setChecked(value); }
bool TFmTextSearch::GetSearchFromCursor() const { return cbSearchFromCursor->isChecked(); }
void TFmTextSearch::SetSearchFromCursor(bool value) { cbSearchFromCursor->setChecked(value); }
bool TFmTextSearch::GetSearchInSelection() const { return cbSearchSelectedOnly->isChecked(); }
void TFmTextSearch::SetSearchInSelection(bool value) { cbSearchSelectedOnly->setChecked(value); }
bool TFmTextSearch::GetSearchWholeWords() const { return cbSearchWholeWords->isChecked(); }
void TFmTextSearch::SetSearchWholeWords(bool value) { cbSearchWholeWords->setChecked(value); }
bool TFmTextSearch::GetSearchRegularExpression() const { return cbRegularExpression->isChecked(); }
void TFmTextSearch::SetSearchRegularExpression(bool value) { cbRegularExpression->setChecked(value); }
QString TFmTextSearch::GetSearchText() const { return cbSearchText->currentText(); }
void TFmTextSearch::SetSearchText(const QString& value) { cbSearchText->setEditText(value); }
QString TFmTextSearch::GetSearchTextHistory() const { return ComboHistory(cbSearchText, 10); }
void TFmTextSearch::SetSearchTextHistory(const QString& value) { SetComboHistory(cbSearchText, value); }

// Records the text on OK alone, so a cancelled search leaves the history as it was. This comes
// before the base call, so code that reacts to the dialog closing already sees the new history.
void TFmTextSearch::done(int result) {
    if (result == QDialog::Accepted) PushHistory(cbSearchText);
    QDialog::done(result);
}

// The base constructor has already built the grid; this one adds the missing row 1 and replaces
// the name and title.
TFmTextReplace::TFmTextReplace(QWidget* owner) : TFmTextSearch(owner) {
    setObjectName(QStringLiteral("FmTextReplace"));
    setWindowTitle(QStringLiteral("Замена текста"));
    auto* label = new QLabel(QStringLiteral("&Заменить на:"));
    cbReplaceText = historyBox();
    cbReplaceText->setObjectName(QStringLiteral("cbReplaceText"));
    label->setBuddy(cbReplaceText);
    FGrid->addWidget(label, 1, 0);
    FGrid->addWidget(cbReplaceText, 1, 1);
}

QString TFmTextReplace::GetReplaceText() const { return cbReplaceText->currentText(); }
void TFmTextReplace::SetReplaceText(const QString& value) { cbReplaceText->setEditText(value); }
QString TFmTextReplace::GetReplaceTextHistory() const { return ComboHistory(cbReplaceText, 10); }
void TFmTextReplace::SetReplaceTextHistory(const QString& value) { SetComboHistory(cbReplaceText, value); }

// Records the replacement here and leaves the search text to the base. An empty replacement still
// counts as the user's answer but gets no history entry.
void TFmTextReplace::done(int result) {
    if (result == QDialog::Accepted) PushHistory(cbReplaceText);
    TFmTextSearch::done(result);
}

TFmReplace::TFmReplace(QWidget* owner) : QDialog(owner) {
    // Makes the newest dialog the global one.
    FmReplace = this;
    setObjectName(QStringLiteral("FmReplace"));
    setWindowTitle(QStringLiteral("Подтверждение замены"));
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(39, 39));
    icon->setAlignment(Qt::AlignTop);
    lblConfirmation = new QLabel;
    lblConfirmation->setWordWrap(true);
    lblConfirmation->setMinimumSize(321, 54);
    lblConfirmation->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(lblConfirmation, 1);

    // Each button closes the dialog with its own QMessageBox code, so exec() returns Yes, No,
    // Cancel or YesToAll and must not be compared with QDialog::Accepted.
    auto button = [this](const QString& caption, int result) {
        auto* b = new QPushButton(caption);
        connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
        return b;
    };
    btnReplace = button(QStringLiteral("&Да"), QMessageBox::Yes);
    btnReplace->setDefault(true);
    btnSkip = button(QStringLiteral("&Нет"), QMessageBox::No);
    btnCancel = button(QStringLiteral("Отмена"), QMessageBox::Cancel);
    btnReplaceAll = button(QStringLiteral("Да для &всех"), QMessageBox::YesToAll);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btnReplace, btnSkip, btnCancel, btnReplaceAll}) buttons->addWidget(b);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    resize(404, 121);
}

TFmReplace::~TFmReplace() {
    // A newer dialog may have taken over the pointer, which then has to stay.
    if (FmReplace == this) FmReplace = nullptr;
}

// Sets the question and moves the dialog beside the found text, whose upper and lower edges are y1
// and y2. Call it before showing; the rectangle and the points must be in the coordinates move()
// uses.
void TFmReplace::PrepareShow(const QRect& editorRect, int x, int y1, int y2, const QString& found,
                             const QString& with) {
    // The quoted text may hold tags, which a label would otherwise render as rich text.
    lblConfirmation->setTextFormat(Qt::PlainText);
    // Both texts go in through one arg call, so a "%2" inside the found text is left alone.
    lblConfirmation->setText(QStringLiteral("Заменить текущий текст \"%1\" на \"%2\"?").arg(found, with));
    const int w = width(), h = height();
    const int rw = editorRect.right() + 1 - editorRect.left(); // QRect's right is inclusive
    const int rh = editorRect.bottom() + 1 - editorRect.top();
    // An editor no wider than the dialog gets it centred: left 100, width 300 and a dialog of 404
    // give x = 100 - 52 = 48. Otherwise a dialog that would pass the right edge is pulled back to
    // end there.
    if (rw <= w)
        x = editorRect.left() - (w - rw) / 2;
    else if (editorRect.right() + 1 < x + w)
        x = editorRect.right() + 1 - w;
    // Goes below the text by default, and above it once the text ends in the lowest third: with
    // top 0 and height 600, a y2 over 400 puts the dialog above y1. The gap is 4 pixels either
    // way.
    const int y = y2 > editorRect.top() + qRound(rh * 2 / 3.0) ? y1 - h - 4 : y2 + 4;
    move(x, y);
}

} // namespace brisca

/*
 * Edits print settings in a page setup dialog and shows the printed pages in a preview dialog.
 * SetValues copies a TSynPrint into the controls and GetValues copies the controls back, telling
 * by its result whether the margins could be read; header and footer lines travel as text blocks,
 * one block for one line, with the line's font read from the block. The preview gets its document
 * and printer through SetPrint and calls the document's Print whenever the preview widget asks for
 * pages. The zoom action, the zoom menu and mouse clicks meet in SetScale, so they share one zoom
 * state.
 */
#include "scripthost/Fm_PageSetup.h"

#include "rtl/SysUtils.h"
#include "uikit/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace brisca {

// The constructors store the newest dialog here. A QPointer turns null when its dialog is
// destroyed, so test it before use.
QPointer<TFmPageSetup> FmPageSetup;
QPointer<TFmPrintPreview> FmPrintPreview;

TColorSwatch::TColorSwatch(QWidget* parent) : QWidget(parent) { setFixedSize(24, 18); }

// The frame is drawn one pixel smaller in both directions, because drawRect with a one-pixel pen
// reaches one pixel beyond the rectangle's width and height and would be clipped at the right and
// bottom.
void TColorSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Color);
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TMarginsPicture::TMarginsPicture(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MarginsPicture"));
    setFixedSize(330, 350);
}

// Draws a fixed sketch of a sheet that explains the length fields. It does not read the values
// typed in the dialog, so nothing has to be repainted when they change.
void TMarginsPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // the sheet and its lengths in the picture's pixels
    const QRect sheet(80, 45, 170, 250);
    const int gutter = 10, left = 24, right = 20, top = 58, bottom = 54, header = 36, footer = 34, inner = 4,
              indent = 8;
    // With the sheet spanning x 80..249 and y 45..294, the text area comes out as x 114..229 and y
    // 103..240. The rest of the drawing is placed from these values, so changing a length above
    // moves its arrow and label along with it.
    const int textLeft = sheet.left() + gutter + left, textRight = sheet.right() - right;
    const int textTop = sheet.top() + top, textBottom = sheet.bottom() - bottom;

    p.fillRect(sheet.translated(4, 4), QColor(150, 150, 150));
    p.fillRect(sheet, Qt::white);
    p.fillRect(QRect(sheet.left(), sheet.top(), gutter, sheet.height()),
               QBrush(QColor(190, 190, 190), Qt::BDiagPattern));
    p.setPen(Qt::black);
    p.drawRect(sheet);

    // header and footer frames with their text lines
    const QRect headerFrame(textLeft, sheet.top() + header - 18, textRight - textLeft, 18);
    const QRect footerFrame(textLeft, sheet.bottom() - footer, textRight - textLeft, 18);
    for (const QRect& f : {headerFrame, footerFrame}) {
        p.fillRect(f, QColor(232, 236, 245));
        p.setPen(QColor(90, 90, 90));
        p.drawRect(f);
        p.setPen(QPen(QColor(120, 120, 120), 2));
        const int y = f.top() + inner + 5;
        p.drawLine(f.left() + indent, y, f.left() + indent + 40, y);
        p.drawLine(f.right() - indent - 30, y, f.right() - indent, y);
    }
    // the text area
    p.setPen(QPen(QColor(160, 160, 160), 2));
    // Uneven line ends make the strokes look like text: every third one is 40 pixels short, the
    // other odd ones 8, the rest reach the full width. The strokes run from y 107 in steps of 7
    // down to 233.
    for (int y = textTop + 4, n = 0; y < textBottom - 2; y += 7, ++n)
        p.drawLine(textLeft, y, textRight - (n % 3 == 2 ? 40 : n % 2 ? 8 : 0), y);
    p.setPen(QPen(QColor(0, 90, 200), 1, Qt::DashLine));
    p.drawRect(QRect(QPoint(textLeft, textTop), QPoint(textRight, textBottom)));

    // the measures
    const QColor measure(200, 30, 30);
    // Point a must be the upper or left end. The sign turns the head at b around, so both heads
    // open towards the middle of the line; with the ends swapped they would point inwards. Equal x
    // values mean a vertical arrow.
    auto arrow = [&](QPoint a, QPoint b) {
        p.setPen(QPen(measure, 1));
        p.drawLine(a, b);
        const bool vertical = a.x() == b.x();
        for (const auto& [at, sign] : {std::pair{a, 1}, std::pair{b, -1}}) {
            if (vertical) {
                p.drawLine(at, at + QPoint(-3, 4 * sign));
                p.drawLine(at, at + QPoint(3, 4 * sign));
            } else {
                p.drawLine(at, at + QPoint(4 * sign, -3));
                p.drawLine(at, at + QPoint(4 * sign, 3));
            }
        }
    };
    // The y of the point is the middle of the text, and its x is the left edge, centre or right
    // edge, depending on align. The nearly opaque white patch keeps lines underneath from running
    // through the letters. Both helpers leave their own pen set, so code that needs another pen
    // has to set it after calling them.
    auto label = [&](const QString& text, QPoint at, Qt::Alignment align) {
        const QFontMetrics fm(font());
        QRect r(0, 0, fm.horizontalAdvance(text) + 4, fm.height());
        if (align & Qt::AlignRight)
            r.moveRight(at.x());
        else if (align & Qt::AlignHCenter)
            r.moveLeft(at.x() - r.width() / 2);
        else
            r.moveLeft(at.x());
        r.moveTop(at.y() - r.height() / 2);
        p.fillRect(r, QColor(255, 255, 255, 230));
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter, text);
    };
    const int midY = (textTop + textBottom) / 2;
    arrow(QPoint(sheet.left() + gutter, midY), QPoint(textLeft, midY));
    label(QStringLiteral("Left"), QPoint(sheet.left() + gutter + left / 2, midY - 10), Qt::AlignHCenter);
    arrow(QPoint(textRight, midY + 24), QPoint(sheet.right(), midY + 24));
    label(QStringLiteral("Right"), QPoint(sheet.right() - right / 2, midY + 12), Qt::AlignHCenter);
    const int topX = textLeft + 60;
    arrow(QPoint(topX, sheet.top()), QPoint(topX, textTop));
    label(QStringLiteral("Top"), QPoint(topX + 4, sheet.top() + 9), Qt::AlignLeft);
    arrow(QPoint(topX, textBottom), QPoint(topX, sheet.bottom()));
    label(QStringLiteral("Bottom"), QPoint(topX + 4, sheet.bottom() - 9), Qt::AlignLeft);
    const int hfX = sheet.right() + 14;
    // Dotted lines carry the lower edge of the header frame and the upper edge of the footer frame
    // out to hfX, right of the sheet, where the two height arrows stand clear of the Right
    // measure.
    p.setPen(QPen(measure, 1, Qt::DotLine));
    p.drawLine(headerFrame.right(), headerFrame.bottom(), hfX + 3, headerFrame.bottom());
    p.drawLine(footerFrame.right(), footerFrame.top(), hfX + 3, footerFrame.top());
    arrow(QPoint(hfX, sheet.top()), QPoint(hfX, headerFrame.bottom()));
    label(QStringLiteral("Header"), QPoint(hfX + 4, sheet.top() + header / 2), Qt::AlignLeft);
    arrow(QPoint(hfX, footerFrame.top()), QPoint(hfX, sheet.bottom()));
    label(QStringLiteral("Footer"), QPoint(hfX + 4, sheet.bottom() - footer / 2), Qt::AlignLeft);
    // the gutter, and the header's internal margin and text indents named beside it
    p.setPen(QPen(measure, 1, Qt::DotLine));
    p.drawLine(sheet.left() - 4, midY + 50, sheet.left() + gutter / 2, midY + 50);
    label(QStringLiteral("Gutter"), QPoint(sheet.left() - 6, midY + 50), Qt::AlignRight);
    // the text indents: from the frame's edges to where its text starts
    p.drawLine(headerFrame.left(), sheet.top() - 8, headerFrame.left(), headerFrame.top());
    p.drawLine(headerFrame.left() + indent, sheet.top() - 28, headerFrame.left() + indent, headerFrame.top() + 2);
    label(QStringLiteral("LeftHFTextIndent"), QPoint(headerFrame.left() - 30, sheet.top() - 34), Qt::AlignLeft);
    p.drawLine(headerFrame.right(), sheet.top() - 8, headerFrame.right(), headerFrame.top());
    p.drawLine(headerFrame.right() - indent, sheet.top() - 10, headerFrame.right() - indent, headerFrame.top() + 2);
    label(QStringLiteral("RightHFTextIndent"), QPoint(headerFrame.right() + 30, sheet.top() - 16), Qt::AlignRight);
    p.drawLine(footerFrame.left() - 14, footerFrame.top() + inner, footerFrame.left() + 6, footerFrame.top() + inner);
    label(QStringLiteral("HFInternalMargin"), QPoint(sheet.left() + 36, sheet.bottom() + 14), Qt::AlignLeft);
    p.drawLine(footerFrame.left() - 14, footerFrame.top() + inner, sheet.left() + 34, sheet.bottom() + 14);
}

namespace {

// The font of a line editor's line: of its first character, or the line's own for an empty line.
QFont lineFont(const QTextBlock& block) {
    // A block's length counts its end mark, so 1 means an empty line, which has just the block's
    // own character format to ask.
    if (block.length() <= 1) return block.charFormat().font();
    QTextCursor c(block);
    // A cursor's charFormat describes the character before it, so it has to step over the first
    // one to read that character's font.
    c.movePosition(QTextCursor::NextCharacter);
    return c.charFormat().font();
}

// The cursor comes by value, so selecting the whole line here does not move the caret or selection
// the user sees.
void setLineFont(QTextCursor cursor, const QFont& font) {
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setFont(font);
    cursor.mergeCharFormat(f);
    // The block's own format is changed as well, so that an empty line keeps the font, which
    // lineFont then reads back.
    cursor.mergeBlockCharFormat(f);
}

// Adds one line at the end of the editor. A new document already has one empty block, so the first
// line goes into that block and later ones insert a block before their text.
void appendLine(QTextEdit* editor, const QString& text, const QFont& font) {
    QTextCursor c(editor->document());
    c.movePosition(QTextCursor::End);
    // The "lines" property counts the lines added so far. The text alone cannot tell an untouched
    // editor from one whose first line is empty, and without the count a second line would
    // overwrite that empty first one.
    if (!editor->document()->isEmpty() || editor->property("lines").toInt() > 0) c.insertBlock();
    editor->setProperty("lines", editor->property("lines").toInt() + 1);
    QTextCharFormat f;
    f.setFont(font);
    c.setBlockCharFormat(f);
    c.insertText(text, f);
}

void clearLines(QTextEdit* editor) {
    editor->clear();
    // Reset together with the text, or the next appendLine would start with an unwanted empty line
    // and AddLines would return a line for an empty editor.
    editor->setProperty("lines", 0);
}

} // namespace

// Builds the controls and supplies missing header and footer texts, but does not show the
// settings; SetValues has to be called for that.
TFmPageSetup::TFmPageSetup(QWidget* owner, TSynPrint& settings) : QDialog(owner) {
    FmPageSetup = this;
    setObjectName(QStringLiteral("FmPageSetup"));
    setWindowTitle(QStringLiteral("Page Setup"));
    PageControl = new QTabWidget;

    // margins and options
    auto* margins = new QWidget;
    margins->setObjectName(QStringLiteral("Margins"));
    auto* mbox = new QHBoxLayout(margins);
    MarginsPicture = new TMarginsPicture;
    mbox->addWidget(MarginsPicture, 0, Qt::AlignTop);
    auto* mgrid = new QGridLayout;
    mbox->addLayout(mgrid, 1);
    CBUnits = new QComboBox;
    CBUnits->setObjectName(QStringLiteral("CBUnits"));
    // The index of an entry is cast to TUnitSystem and back, so the order has to match that
    // enumeration.
    CBUnits->addItems({QStringLiteral("mm"), QStringLiteral("cm"), QStringLiteral("Inches"),
                       QStringLiteral("Thousandths Of Inches")});
    mgrid->addWidget(new QLabel(QStringLiteral("Units:")), 0, 0);
    mgrid->addWidget(CBUnits, 0, 1);
    // Names, labels and Edits are indexed by TField, so the three orders must agree. Both arrays
    // have ten entries, which FieldCount must not exceed.
    const char* names[] = {"EditLeft",
                           "EditRight",
                           "EditTop",
                           "EditBottom",
                           "EditGutter",
                           "EditHeader",
                           "EditFooter",
                           "EditLeftHFTextIndent",
                           "EditRightHFTextIndent",
                           "EditHFInternalMargin"};
    const char* labels[] = {"Left:",
                            "Right:",
                            "Top:",
                            "Bottom:",
                            "Gutter",
                            "Header:",
                            "Footer:",
                            "LeftHFTextIndent:",
                            "RightHFTextIndent:",
                            "HFInternalMargin:"};
    for (int i = 0; i < TPrintMargins::FieldCount; ++i) {
        Edits[i] = new QLineEdit;
        Edits[i]->setObjectName(QString::fromLatin1(names[i]));
        Edits[i]->setMinimumWidth(60);
        Edits[i]->setMaximumWidth(90);
        // Five fields stand below each other, next to their labels, under the units row. Field 7
        // gets row 1 + 7 % 5 = 3 and column 7 / 5 * 2 = 2, with the edit in column 3.
        const int row = 1 + i % 5, col = (i / 5) * 2;
        mgrid->addWidget(new QLabel(QString::fromLatin1(labels[i])), row, col);
        mgrid->addWidget(Edits[i], row, col + 1);
    }
    auto check = [](const char* name, const char* caption) {
        auto* c = new QCheckBox(QString::fromLatin1(caption));
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    CBMirrorMargins = check("CBMirrorMargins", "Mirror margins");
    CBLineNumbers = check("CBLineNumbers", "Line numbers");
    CBLineNumbersInMargin = check("CBLineNumbersInMargin", "Print line numbers in margin");
    CBHighlight = check("CBHighlight", "Syntax print");
    CBColors = check("CBColors", "Use colors");
    CBWrap = check("CBWrap", "Wrap lines");
    auto* options = new QVBoxLayout;
    for (QCheckBox* c : {CBMirrorMargins, CBLineNumbers, CBLineNumbersInMargin, CBHighlight, CBColors, CBWrap})
        options->addWidget(c);
    options->addStretch();
    mgrid->addLayout(options, 0, 4, 6, 1);
    mgrid->setColumnStretch(5, 1);
    mgrid->setRowStretch(6, 1);
    PageControl->addTab(margins, QStringLiteral("Margins && Options"));

    // header and footer
    auto* hfPage = new QWidget;
    hfPage->setObjectName(QStringLiteral("HeaderFooter"));
    auto* hfLayout = new QVBoxLayout(hfPage);
    auto* toolbar = new QToolBar;
    // The positions matter below: 0..4 insert a macro, 5 opens the font dialog and 6..8 switch
    // bold, italic and underline. An action put in between would shift these groups.
    const std::pair<const char*, const char*> actions[] = {
        {"PageNumCmd", "Page number"}, {"PagesCmd", "Num. pages"}, {"TimeCmd", "Time"},
        {"DateCmd", "Date"},           {"TitleCmd", "Title"},      {"FontCmd", "Font"},
        {"BoldCmd", "Bold"},           {"ItalicCmd", "Italic"},    {"UnderlineCmd", "Underline"}};
    const char* texts[] = {"#", "##", "T", "D", "Ti", "F", "B", "I", "U"};
    for (int i = 0; i < 9; ++i) {
        auto* a = new QAction(QString::fromLatin1(texts[i]), this);
        a->setObjectName(QString::fromLatin1(actions[i].first));
        a->setToolTip(QString::fromLatin1(actions[i].second));
        FormatActions << a;
        if (i == 5 || i == 6) toolbar->addSeparator();
        toolbar->addAction(a);
    }
    QFont bold = FormatActions[6]->font();
    bold.setBold(true);
    FormatActions[6]->setFont(bold);
    QFont italic = FormatActions[7]->font();
    italic.setItalic(true);
    FormatActions[7]->setFont(italic);
    QFont underline = FormatActions[8]->font();
    underline.setUnderline(true);
    FormatActions[8]->setFont(underline);
    const char* macros[] = {"$PAGENUM$", "$PAGECOUNT$", "$TIME$", "$DATE$", "$TITLE$"};
    for (int i = 0; i < 5; ++i) {
        // Copied into the lambda by value, since the loop variable is gone when the action is
        // triggered. The macro goes in as plain text at the caret, replacing a selection.
        const QString macro = QString::fromLatin1(macros[i]);
        connect(FormatActions[i], &QAction::triggered, this, [this, macro] {
            if (FCurrent) FCurrent->textCursor().insertText(macro);
        });
    }
    connect(FormatActions[5], &QAction::triggered, this, [this] { chooseLineFont(); });
    for (int i = 0; i < 3; ++i)
        connect(FormatActions[6 + i], &QAction::triggered, this, [this, i] { toggleLineFont(i); });
    hfLayout->addWidget(toolbar);

    // Builds the box for the header or, with false, for the footer. Both have the same controls
    // under different object names, and the branch at the end stores them in the matching members,
    // which the other methods use.
    auto group = [&](bool header) {
        auto* g = new QGroupBox(header ? QStringLiteral("Header") : QStringLiteral("Footer"));
        auto* grid = new QGridLayout(g);
        QTextEdit* editors[3];
        const char* side[] = {"Left", "Center", "Right"};
        const Qt::Alignment align[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
        for (int i = 0; i < 3; ++i) {
            auto* e = new QTextEdit;
            e->setObjectName((header ? QStringLiteral("REHeader") : QStringLiteral("REFooter")) +
                             QString::fromLatin1(side[i]));
            // Without wrapping, a line on screen is exactly one text block, and AddLines turns
            // each block into one printed line. Refusing rich text keeps pasted formatting from
            // bringing in several fonts, as a line has one font.
            e->setLineWrapMode(QTextEdit::NoWrap);
            e->setAcceptRichText(false);
            QTextOption option(align[i]);
            option.setWrapMode(QTextOption::NoWrap);
            e->document()->setDefaultTextOption(option);
            e->setMinimumHeight(60);
            grid->addWidget(new QLabel(QString::fromLatin1(side[i])), 0, i);
            grid->addWidget(e, 1, i);
            editors[i] = e;
        }
        auto* mirror = check(header ? "CBHeaderMirror" : "CBFooterMirror", "Mirror position");
        grid->addWidget(mirror, 2, 0);
        auto* look = new QGroupBox(QStringLiteral("Appearance"));
        auto* lg = new QGridLayout(look);
        auto* line = check(header ? "CBHeaderLine" : "CBFooterLine", header ? "Line under" : "Line above");
        auto* box = check(header ? "CBHeaderBox" : "CBFooterBox", "Box");
        auto* shadow = check(header ? "CBHeaderShadow" : "CBFooterShadow", "Shadow");
        auto* lineBtn = new QPushButton(QStringLiteral("Line color"));
        auto* shadowBtn = new QPushButton(QStringLiteral("Shadow color"));
        auto* lineSwatch = new TColorSwatch;
        auto* shadowSwatch = new TColorSwatch;
        lg->addWidget(line, 0, 0);
        lg->addWidget(box, 0, 1);
        lg->addWidget(shadow, 0, 2);
        lg->addWidget(lineBtn, 1, 0);
        lg->addWidget(lineSwatch, 1, 1);
        lg->addWidget(shadowBtn, 1, 2);
        lg->addWidget(shadowSwatch, 1, 3);
        grid->addWidget(look, 2, 1, 1, 2);
        for (const auto& pair : {std::pair{lineBtn, lineSwatch}, std::pair{shadowBtn, shadowSwatch}})
            connect(pair.first, &QPushButton::clicked, this, [this, swatch = pair.second] {
                QColorDialog dialog(swatch->Color, this);
                if (uikit::dialogs().execDialog(dialog) != QDialog::Accepted) return;
                swatch->Color = dialog.selectedColor();
                // Color is a plain field, so changing it does not repaint the swatch by itself.
                swatch->update();
            });
        if (header) {
            REHeaderLeft = editors[0], REHeaderCenter = editors[1], REHeaderRight = editors[2];
            CBHeaderMirror = mirror, CBHeaderLine = line, CBHeaderBox = box, CBHeaderShadow = shadow;
            PBHeaderLine = lineSwatch, PBHeaderShadow = shadowSwatch;
        } else {
            REFooterLeft = editors[0], REFooterCenter = editors[1], REFooterRight = editors[2];
            CBFooterMirror = mirror, CBFooterLine = line, CBFooterBox = box, CBFooterShadow = shadow;
            PBFooterLine = lineSwatch, PBFooterShadow = shadowSwatch;
        }
        return g;
    };
    hfLayout->addWidget(group(true));
    hfLayout->addWidget(group(false));
    PageControl->addTab(hfPage, QStringLiteral("Header && Footer"));

    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OKBtn"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    // OK closes the dialog without looking at the lengths; they are checked when GetValues is
    // called.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl);
    layout->addLayout(buttons);
    resize(778, 489);

    connect(CBUnits, &QComboBox::currentIndexChanged, this, &TFmPageSetup::unitsChanged);
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { SetOptions(); });
    // Focus may be reported for the editor or for a child such as its viewport, so both are
    // matched. When it goes elsewhere, FCurrent keeps the last editor and SetOptions switches the
    // format actions off. With this as the context object, the connection ends with the dialog.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QTextEdit* e : {REHeaderLeft, REHeaderCenter, REHeaderRight, REFooterLeft, REFooterCenter, REFooterRight})
            if (now == e || (now && now->parentWidget() == e)) FCurrent = e;
        SetOptions();
    });
    FCurrent = REHeaderLeft;

    // the default header and footer lines of a first page setup
    QFont font;
    font.setPointSize(8);
    // The default texts go into the caller's settings and not into the editors, so they stay there
    // even if the dialog is cancelled. A header that already has text is left alone.
    if (settings.Header.AsString().isEmpty()) {
        settings.Header.Add(QStringLiteral("Print File"), font, THeaderFooter::hfaLeft, 1);
        settings.Header.Add(QStringLiteral("Page: $PAGENUM$ of $PAGECOUNT$"), font, THeaderFooter::hfaRight, 1);
        settings.Header.Add(QStringLiteral("$TITLE$"), font, THeaderFooter::hfaLeft, 2);
        settings.Header.Add(QStringLiteral("Print Date: $DATE$. Time: $TIME$"), font, THeaderFooter::hfaRight, 2);
    }
    if (settings.Footer.AsString().isEmpty()) {
        settings.Footer.Add(QStringLiteral("$PAGENUM$/$PAGECOUNT$"), font, THeaderFooter::hfaRight, 1);
        settings.Footer.Add(QStringLiteral("Print From ") + QApplication::applicationName(), font,
                            THeaderFooter::hfaLeft, 1);
    }
}

QAction* TFmPageSetup::Action(const QString& name) const {
    for (QAction* a : FormatActions)
        if (a->objectName() == name) return a;
    return nullptr;
}

// Each showing starts on the first tab with the left header editor as the current one, whatever
// was left from the time before.
void TFmPageSetup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FCurrent = REHeaderLeft;
    PageControl->setCurrentIndex(0);
    SetOptions();
}

// The format actions work on FCurrent, so they are enabled just while that editor has the focus.
void TFmPageSetup::SetOptions() {
    const bool on = FCurrent && FCurrent->hasFocus();
    for (QAction* a : FormatActions) a->setEnabled(on);
}

void TFmPageSetup::SetMargins(const TPrintMargins& margins) {
    {
        // Without the blocker a changed index would run unitsChanged, which would read the edits
        // while they still hold the old numbers.
        const QSignalBlocker block(CBUnits);
        CBUnits->setCurrentIndex(margins.UnitSystem);
    }
    // Remembers the unit the shown numbers are in. The combo box cannot tell later, as it already
    // has the new index when unitsChanged runs.
    FShownUnits = margins.UnitSystem;
    for (int i = 0; i < TPrintMargins::FieldCount; ++i)
        Edits[i]->setText(rtl::FloatToStr(margins.Value(TPrintMargins::TField(i))));
    CBMirrorMargins->setChecked(margins.MirrorMargins);
}

// Reads the fields in order and stops at the first one that is not a number: the user gets a
// message, the focus goes to that field, and false is returned. Fields before it have then been
// stored in margins already, so a caller should not use the object after false.
bool TFmPageSetup::GetMargins(TPrintMargins& margins) {
    // Set before the numbers are stored, because they are meant in this unit. During unitsChanged
    // the combo box is already ahead of the numbers, so the unit chosen by the caller is kept.
    if (!FInternal) margins.UnitSystem = TPrintMargins::TUnitSystem(CBUnits->currentIndex());
    for (int i = 0; i < TPrintMargins::FieldCount; ++i) {
        double v = 0;
        if (!rtl::TryStrToFloat(Edits[i]->text().trimmed(), v)) {
            uikit::dialogs().messageBox(this, QMessageBox::Critical, windowTitle(), QStringLiteral("Invalid number!"),
                                        QMessageBox::Ok, QMessageBox::Ok);
            Edits[i]->setFocus();
            return false;
        }
        margins.SetValue(TPrintMargins::TField(i), v);
    }
    margins.MirrorMargins = CBMirrorMargins->isChecked();
    return true;
}

// Converts the shown lengths by reading them in the old unit and writing them out in the new one.
// Going from mm (0) to Inches (2), FScratch gets unit 0, takes the typed numbers, is switched to 2
// and fills the edits again. FInternal has to be set around GetMargins, or the numbers would be
// read as inches.
void TFmPageSetup::unitsChanged(int index) {
    FInternal = true;
    FScratch.UnitSystem = TPrintMargins::TUnitSystem(FShownUnits);
    const bool ok = GetMargins(FScratch);
    FInternal = false;
    if (!ok) { // the shown lengths stay in the unit they were typed in
        const QSignalBlocker block(CBUnits);
        CBUnits->setCurrentIndex(FShownUnits);
        return;
    }
    FScratch.UnitSystem = TPrintMargins::TUnitSystem(index);
    SetMargins(FScratch);
}

// The editors are cleared first because the lines are appended at the end; a second call would
// otherwise show them twice.
void TFmPageSetup::SetValues(const TSynPrint& print) {
    for (QTextEdit* e : {REHeaderLeft, REHeaderCenter, REHeaderRight, REFooterLeft, REFooterCenter, REFooterRight})
        clearLines(e);
    SetMargins(print.Margins);
    CBLineNumbers->setChecked(print.LineNumbers);
    CBLineNumbersInMargin->setChecked(print.LineNumbersInMargin);
    CBHighlight->setChecked(print.Highlight);
    CBColors->setChecked(print.Colors);
    CBWrap->setChecked(print.Wrap);
    // The default font serves for text typed into an editor without lines. The lines filled in
    // below bring their own fonts, so this has to come before them.
    for (QTextEdit* e : {REHeaderLeft, REHeaderCenter, REHeaderRight}) e->setCurrentFont(print.Header.DefaultFont);
    for (QTextEdit* e : {REFooterLeft, REFooterCenter, REFooterRight}) e->setCurrentFont(print.Footer.DefaultFont);
    auto frames = [](const THeaderFooter& hf, QCheckBox* line, QCheckBox* box, QCheckBox* shadow, TColorSwatch* pl,
                     TColorSwatch* ps, QCheckBox* mirror) {
        line->setChecked(hf.FrameTypes & THeaderFooter::ftLine);
        box->setChecked(hf.FrameTypes & THeaderFooter::ftBox);
        shadow->setChecked(hf.FrameTypes & THeaderFooter::ftShaded);
        pl->Color = hf.LineColor;
        ps->Color = hf.ShadedColor;
        mirror->setChecked(hf.MirrorPosition);
    };
    frames(print.Header, CBHeaderLine, CBHeaderBox, CBHeaderShadow, PBHeaderLine, PBHeaderShadow, CBHeaderMirror);
    frames(print.Footer, CBFooterLine, CBFooterBox, CBFooterShadow, PBFooterLine, PBFooterShadow, CBFooterMirror);
    // The header or footer is taken by value, so FixLines works on a copy and print stays as it
    // was. The lines are then dealt out to the three editors by alignment, in the order of Items.
    auto fill = [](THeaderFooter hf, QTextEdit* l, QTextEdit* c, QTextEdit* r) {
        hf.FixLines();
        for (const THeaderFooter::TItem& i : hf.Items)
            appendLine(i.Alignment == THeaderFooter::hfaLeft     ? l
                       : i.Alignment == THeaderFooter::hfaCenter ? c
                                                                 : r,
                       i.Text, i.Font);
    };
    fill(print.Header, REHeaderLeft, REHeaderCenter, REHeaderRight);
    fill(print.Footer, REFooterLeft, REFooterCenter, REFooterRight);
}

// When a length is not valid the result is false, but the remaining settings are still copied, so
// print has changed in both cases. The caller decides by the result whether to go on.
bool TFmPageSetup::GetValues(TSynPrint& print) {
    const bool ok = GetMargins(print.Margins);
    print.LineNumbers = CBLineNumbers->isChecked();
    print.LineNumbersInMargin = CBLineNumbersInMargin->isChecked();
    print.Highlight = CBHighlight->isChecked();
    print.Colors = CBColors->isChecked();
    print.Wrap = CBWrap->isChecked();
    auto frames = [](THeaderFooter& hf, QCheckBox* line, QCheckBox* box, QCheckBox* shadow, TColorSwatch* pl,
                     TColorSwatch* ps, QCheckBox* mirror) {
        hf.FrameTypes = (line->isChecked() ? THeaderFooter::ftLine : 0) |
                        (box->isChecked() ? THeaderFooter::ftBox : 0) |
                        (shadow->isChecked() ? THeaderFooter::ftShaded : 0);
        hf.LineColor = pl->Color;
        hf.ShadedColor = ps->Color;
        hf.MirrorPosition = mirror->isChecked();
    };
    frames(print.Header, CBHeaderLine, CBHeaderBox, CBHeaderShadow, PBHeaderLine, PBHeaderShadow, CBHeaderMirror);
    frames(print.Footer, CBFooterLine, CBFooterBox, CBFooterShadow, PBFooterLine, PBFooterShadow, CBFooterMirror);
    // Emptied before the three editors are read, as AddLines adds to what is there.
    print.Header.Clear();
    AddLines(print.Header, REHeaderLeft, THeaderFooter::hfaLeft);
    AddLines(print.Header, REHeaderCenter, THeaderFooter::hfaCenter);
    AddLines(print.Header, REHeaderRight, THeaderFooter::hfaRight);
    print.Footer.Clear();
    AddLines(print.Footer, REFooterLeft, THeaderFooter::hfaLeft);
    AddLines(print.Footer, REFooterCenter, THeaderFooter::hfaCenter);
    AddLines(print.Footer, REFooterRight, THeaderFooter::hfaRight);
    return ok;
}

void TFmPageSetup::AddLines(THeaderFooter& hf, QTextEdit* editor, THeaderFooter::TAlignment alignment) {
    // Reading an editor makes it the current one, so after GetValues this is REFooterRight until
    // an editor gets the focus or showEvent resets it.
    FCurrent = editor;
    // An editor that was never given a line adds nothing, although its document has one empty
    // block. One that was filled with a single empty line still returns that line.
    if (editor->document()->isEmpty() && editor->property("lines").toInt() == 0) return;
    // Each editor numbers its lines from 1, so the second line on the left and the second on the
    // right both get number 2 and belong to the same printed row.
    int n = 1;
    for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next())
        hf.Add(b.text(), lineFont(b), alignment, n++);
}

// The new state is the opposite of the line's first character, and the whole line gets the
// resulting font. A line that mixes fonts therefore becomes uniform.
void TFmPageSetup::toggleLineFont(int which) {
    if (!FCurrent) return;
    QTextCursor c = FCurrent->textCursor();
    QFont f = lineFont(c.block());
    if (which == 0) f.setBold(!f.bold());
    if (which == 1) f.setItalic(!f.italic());
    if (which == 2) f.setUnderline(!f.underline());
    setLineFont(c, f);
}

void TFmPageSetup::chooseLineFont() {
    if (!FCurrent) return;
    // The cursor is a copy taken before the dialog opens, so the font goes to the line that was
    // current then.
    QTextCursor c = FCurrent->textCursor();
    QFontDialog dialog(lineFont(c.block()), this);
    if (uikit::dialogs().execDialog(dialog) != QDialog::Accepted) return;
    setLineFont(c, dialog.selectedFont());
}

// ---------------------------------------------------------------- preview

int NextPreviewScale(bool wholePage, int percent, bool leftButton) {
    // From the whole page a left click goes to 100 percent, then to 200 and 400, where it stays.
    if (leftButton) return wholePage ? 100 : std::min(400, percent * 2);
    // Other buttons halve the last percentage, even from the whole page: 100 gives 50, then 25,
    // where the lower bound holds it.
    return std::max(25, percent / 2);
}

// Builds the window without a preview, which SetPrint adds later. The page commands and SetScale
// therefore test for it and do nothing until then.
TFmPrintPreview::TFmPrintPreview(QWidget* owner) : QDialog(owner) {
    FmPrintPreview = this;
    setObjectName(QStringLiteral("FmPrintPreview"));
    setWindowTitle(QStringLiteral("Print Preview"));
    resize(516, 420);
    auto* toolbar = new QToolBar;
    toolbar->setIconSize(QSize(17, 17));
    struct Def {
        const char* name;
        const char* hint;
        const char* shortcut;
        QStyle::StandardPixmap icon;
    };
    const Def defs[] = {
        {"FirstCmd", "First|Go to first page", "Home", QStyle::SP_MediaSkipBackward},
        {"PrevCmd", "Previous|Go to previous page", "Up", QStyle::SP_MediaSeekBackward},
        {"NextCmd", "Next|Go to next page", "Down", QStyle::SP_MediaSeekForward},
        {"LastCmd", "Last|Go to last page", "End", QStyle::SP_MediaSkipForward},
        {"ZoomCmd", "Zoom|Zoom In/Out", "", QStyle::SP_FileDialogContentsView},
        {"PrintCmd", "Print|Print the document", "Ctrl+P", QStyle::SP_DialogSaveButton},
        {"CloseCmd", "Close|Close Print Preview", "Esc", QStyle::SP_DialogCloseButton},
    };
    auto* status = new QStatusBar;
    for (int i = 0; i < 2; ++i) {
        StatusPanels[i] = new QLabel;
        StatusPanels[i]->setMinimumWidth(i == 0 ? 300 : 100);
        status->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }
    for (const Def& d : defs) {
        // The part before the bar is the caption and tool tip; the part after it is the longer
        // text shown in the status bar while the pointer is over the action.
        const QString hint = QString::fromUtf8(d.hint);
        auto* a = new QAction(style()->standardIcon(d.icon), hint.section(u'|', 0, 0), this);
        a->setObjectName(QString::fromLatin1(d.name));
        a->setToolTip(hint.section(u'|', 0, 0));
        a->setStatusTip(hint.section(u'|', 1));
        if (*d.shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(d.shortcut)));
        connect(a, &QAction::hovered, this,
                [this, a] { StatusPanels[0]->setText(QStringLiteral("  ") + a->statusTip()); });
        addAction(a);
        toolbar->addAction(a);
        Actions << a;
    }
    auto* zoomMenu = new QMenu(this);
    // The numbers are tags for SetScale: -1 fits the page, -2 fits its width, positive values are
    // percentages. Zero stands for a separator and is not passed on.
    const std::pair<const char*, int> zooms[] = {{"Whole page", -1}, {"Page width", -2}, {"", 0},       {"25%", 25},
                                                 {"50%", 50},        {"100%", 100},      {"200%", 200}, {"400%", 400}};
    for (const auto& [caption, tag] : zooms) {
        if (!tag) {
            zoomMenu->addSeparator();
            continue;
        }
        // A plain copy, because a lambda cannot capture a structured binding before C++20.
        const int t = tag;
        zoomMenu->addAction(QString::fromLatin1(caption), this, [this, t] { SetScale(t); });
    }
    Action(QStringLiteral("ZoomCmd"))->setMenu(zoomMenu);
    // The button itself triggers the action, which shows the whole page, and the menu opens from
    // the small arrow beside it.
    if (auto* b = qobject_cast<QToolButton*>(toolbar->widgetForAction(Action(QStringLiteral("ZoomCmd")))))
        b->setPopupMode(QToolButton::MenuButtonPopup);
    connect(Action(QStringLiteral("FirstCmd")), &QAction::triggered, this, [this] {
        if (SynEditPrintPreview) SynEditPrintPreview->setCurrentPage(1);
    });
    connect(Action(QStringLiteral("PrevCmd")), &QAction::triggered, this, [this] {
        if (SynEditPrintPreview) SynEditPrintPreview->setCurrentPage(SynEditPrintPreview->currentPage() - 1);
    });
    connect(Action(QStringLiteral("NextCmd")), &QAction::triggered, this, [this] {
        if (SynEditPrintPreview) SynEditPrintPreview->setCurrentPage(SynEditPrintPreview->currentPage() + 1);
    });
    connect(Action(QStringLiteral("LastCmd")), &QAction::triggered, this, [this] {
        if (SynEditPrintPreview) SynEditPrintPreview->setCurrentPage(SynEditPrintPreview->pageCount());
    });
    connect(Action(QStringLiteral("ZoomCmd")), &QAction::triggered, this, [this] { SetScale(-1); });
    // The caller supplies OnPrint; while it is empty, the command does nothing.
    connect(Action(QStringLiteral("PrintCmd")), &QAction::triggered, this, [this] {
        if (OnPrint) OnPrint();
    });
    connect(Action(QStringLiteral("CloseCmd")), &QAction::triggered, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addStretch(1); // replaced by the preview
    layout->addWidget(status);
}

TFmPrintPreview::~TFmPrintPreview() = default;

QAction* TFmPrintPreview::Action(const QString& name) const {
    for (QAction* a : Actions)
        if (a->objectName() == name) return a;
    return nullptr;
}

// Puts a new preview between the toolbar and the status bar. The print object is kept as a pointer
// and used at each later paint request, and the widget draws through the printer, so both have to
// outlive the preview.
void TFmPrintPreview::SetPrint(TSynPrint* print, QPrinter* printer) {
    FPrint = print;
    FPrinter = printer;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    if (SynEditPrintPreview) {
        layout->removeWidget(SynEditPrintPreview);
        delete SynEditPrintPreview;
    } else {
        // On the first call, item 1 is the stretch from the constructor; takeAt hands it over, so
        // it is deleted here. Later calls remove the old preview from the same place, so the new
        // one always goes in at index 1.
        delete layout->takeAt(1);
    }
    SynEditPrintPreview = new QPrintPreviewWidget(printer, this);
    SynEditPrintPreview->setObjectName(QStringLiteral("SynEditPrintPreview"));
    layout->insertWidget(1, SynEditPrintPreview, 1);
    connect(SynEditPrintPreview, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) {
        if (FPrint) FPrint->Print(*p);
    });
    connect(SynEditPrintPreview, &QPrintPreviewWidget::previewChanged, this, &TFmPrintPreview::pageShown);
    // Mouse clicks arrive at the viewport of the graphics view inside the preview, so the filter
    // sits there. If no such child is found, zooming by click is missing and the menu still works.
    if (auto* view = SynEditPrintPreview->findChild<QGraphicsView*>()) view->viewport()->installEventFilter(this);
    SetScale(-1);
}

void TFmPrintPreview::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The time is set before updatePreview, which leads to Print, so the pages are laid out with
    // the time of this showing.
    if (FPrint) FPrint->PrintTime = QDateTime::currentDateTime();
    if (SynEditPrintPreview) {
        SynEditPrintPreview->updatePreview();
        SynEditPrintPreview->setCurrentPage(1);
    }
    if (FPrinter && !FPrinter->printerName().isEmpty()) {
        Action(QStringLiteral("PrintCmd"))->setToolTip(QStringLiteral("Print (") + FPrinter->printerName() + u')');
        Action(QStringLiteral("PrintCmd"))
            ->setStatusTip(QStringLiteral("Print the document on ") + FPrinter->printerName());
    }
}

// FWholePage and FPercent hold the zoom state that the next mouse click starts from. The two fit
// modes leave FPercent as it was, so after "Page width" at a former 100 percent, a left click
// gives 200.
void TFmPrintPreview::SetScale(int tag) {
    if (!SynEditPrintPreview) return;
    FWholePage = tag == -1;
    if (tag == -1) {
        SynEditPrintPreview->fitInView();
    } else if (tag == -2) {
        SynEditPrintPreview->fitToWidth();
    } else {
        FPercent = tag;
        // The custom mode leaves the fit modes, and the factor is a fraction: tag 50 gives 0.5.
        SynEditPrintPreview->setZoomMode(QPrintPreviewWidget::CustomZoom);
        SynEditPrintPreview->setZoomFactor(tag / 100.0);
    }
}

// The left button zooms in and the others zoom out. Returning true keeps the press from the
// graphics view, so it does nothing else with it.
bool TFmPrintPreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* m = static_cast<QMouseEvent*>(event);
        SetScale(NextPreviewScale(FWholePage, FPercent, m->button() == Qt::LeftButton));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Runs at each previewChanged signal, so the page number follows the page commands as well as
// scrolling in the preview.
void TFmPrintPreview::pageShown() {
    if (SynEditPrintPreview)
        StatusPanels[1]->setText(QStringLiteral(" Page: ") + QString::number(SynEditPrintPreview->currentPage()));
}

} // namespace brisca

/*
 * Turns the editor's text into pages on a paged device and converts the print settings to and from
 * stored strings. Data flows one way: readText cuts the styled text into runs per source line,
 * layout breaks them into printed lines for one device, and PaintPage draws a slice of those lines
 * with header and footer. The printed lines and the lines-per-page figure stay in the engine
 * between calls, so PageCount has to run for a device before PaintPage draws on it; Print does
 * both in that order. Margins are held in millimetres and become pixels at the point of use.
 * TSynPrintProps keeps no settings itself and reads and writes the engine directly.
 */
#include "scripthost/Fm_Print.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QFontMetricsF>
#include <QMetaProperty>
#include <QPagedPaintDevice>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QUrl>

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

#include <algorithm>
#include <map>

namespace brisca {

namespace {
constexpr double kMMPerUnit[] = {1.0, 10.0, 25.4, 0.0254};

// 25.4 mm at 600 dots per inch gives 600 pixels. Horizontal lengths are converted with the
// vertical resolution too.
double toPixels(double mm, const QPaintDevice& device) { return mm / 25.4 * device.logicalDpiY(); }

QFont defaultFont(const QString& family, double points) {
    QFont f(family);
    f.setPointSizeF(points);
    return f;
}
} // namespace

// Divides by the factor SetValue multiplies with, so a length set in one unit reads back correctly
// in another: 25.4 mm reads as 1 in inches.
double TPrintMargins::Value(TField field) const { return FMM[field] / kMMPerUnit[UnitSystem]; }
void TPrintMargins::SetValue(TField field, double value) { FMM[field] = value * kMMPerUnit[UnitSystem]; }

THeaderFooter::THeaderFooter() : DefaultFont(defaultFont(QStringLiteral("Arial"), 12.75)) {}

void THeaderFooter::Add(const QString& text, const QFont& font, TAlignment alignment, int lineNumber) {
    Items.append({text, font, alignment, lineNumber});
}

// Closes gaps in the numbering while items that share a line stay together: 2, 5, 5, 9 becomes 1,
// 2, 2, 3. The items keep their order in the list.
void THeaderFooter::FixLines() {
    QList<int> numbers;
    for (const TItem& i : Items)
        if (!numbers.contains(i.LineNumber)) numbers << i.LineNumber;
    std::sort(numbers.begin(), numbers.end());
    for (TItem& i : Items) i.LineNumber = int(numbers.indexOf(i.LineNumber)) + 1;
}

QString THeaderFooter::AsString() const {
    QStringList texts;
    for (const TItem& i : Items) texts << i.Text;
    return texts.join(u'\n');
}

// Font and text are percent-encoded, so a semicolon or line break inside them cannot be mistaken
// for a separator when SetItemsText splits the string.
QString THeaderFooter::ItemsText() const {
    QStringList lines;
    // The two encoded strings go in through one arg call. In separate calls a "%2C" from the
    // encoded font would itself be taken for a place marker.
    for (const TItem& i : Items)
        lines << QStringLiteral("%1;%2;%3;%4")
                     .arg(i.LineNumber)
                     .arg(int(i.Alignment))
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(i.Font.toString())),
                          QString::fromLatin1(QUrl::toPercentEncoding(i.Text)));
    return lines.join(u'\n');
}

// Replaces all items, so an empty string leaves none. A line without exactly four fields is
// skipped; the others are brought into range.
void THeaderFooter::SetItemsText(const QString& text) {
    Items.clear();
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u';');
        if (f.size() != 4) continue;
        TItem item;
        item.LineNumber = std::max(1, f[0].toInt());
        item.Alignment = TAlignment(std::clamp(f[1].toInt(), 0, 2));
        item.Font.fromString(QUrl::fromPercentEncoding(f[2].toLatin1()));
        item.Text = QUrl::fromPercentEncoding(f[3].toLatin1());
        Items.append(item);
    }
}

int THeaderFooter::LineCount() const {
    int n = 0;
    for (const TItem& i : Items) n = std::max(n, i.LineNumber);
    return n;
}

// The replacements run one after another on the same string, so a $DATE$ or $TIME$ inside the
// title is expanded as well, while a $PAGENUM$ in it stays as it is.
QString ExpandPrintMacros(const QString& text, int page, int pageCount, const QString& title, const QDateTime& at) {
    QString s = text;
    s.replace(QStringLiteral("$PAGENUM$"), QString::number(page));
    s.replace(QStringLiteral("$PAGECOUNT$"), QString::number(pageCount));
    s.replace(QStringLiteral("$TITLE$"), title);
    s.replace(QStringLiteral("$DATE$"), at.toString(QStringLiteral("dd.MM.yyyy")));
    s.replace(QStringLiteral("$TIME$"), at.toString(QStringLiteral("hh:mm:ss")));
    return s;
}

TSynPrint::TSynPrint() : Font(defaultFont(QStringLiteral("MS Sans Serif"), 9.75)) {
    Footer.FrameTypes = THeaderFooter::ftLine;
}

QStringList TSynPrint::HeaderFooterTexts(const THeaderFooter& hf, int page, int pageCount) const {
    // one text per line: its items left to right, separated by " | "
    std::map<int, QStringList> lines;
    for (int a : {THeaderFooter::hfaLeft, THeaderFooter::hfaCenter, THeaderFooter::hfaRight})
        for (const THeaderFooter::TItem& i : hf.Items)
            if (i.Alignment == a) lines[i.LineNumber] << ExpandPrintMacros(i.Text, page, pageCount, Title, PrintTime);
    QStringList out;
    for (const auto& [n, texts] : lines) out << texts.join(QStringLiteral(" | "));
    return out;
}

// Fills FSource with one list of runs per source line and FSourceNumbers with the matching line
// numbers; the two lists must stay the same length. Without an editor both are left empty.
void TSynPrint::readText() {
    FSource.clear();
    FSourceNumbers.clear();
    if (!Editor) return;
    QsciScintilla* e = Editor;
    // Styles the whole document first, because the lexer may not yet have reached text that was
    // not shown, and the loop below reads the style of each byte.
    e->SendScintilla(QsciScintilla::SCI_COLOURISE, 0, long(-1));
    const long length = e->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    long from = 0, to = length;
    // With SelectedOnly set but nothing selected, the whole text is printed.
    if (SelectedOnly && e->hasSelectedText()) {
        from = e->SendScintilla(QsciScintilla::SCI_GETSELECTIONSTART);
        to = e->SendScintilla(QsciScintilla::SCI_GETSELECTIONEND);
    }
    // Points into Scintilla's own buffer and holds just until the document changes, so nothing
    // here may edit the text.
    const auto* bytes = reinterpret_cast<const char*>(e->SendScintilla(QsciScintilla::SCI_GETCHARACTERPOINTER));
    int number = int(e->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(from))) + 1;
    QList<TRun> line;
    int column = 0;
    // Turns the bytes from start up to, not including, end into one run with tabs expanded. The
    // column is kept across the runs of a line, so a tab stop does not shift when the style
    // changes: with TabWidth 8, a tab at column 3 becomes 5 spaces. TabWidth must be above 0, as
    // it is a divisor.
    auto flushRun = [&](long start, long end, int style) {
        if (end <= start) return;
        QString text = QString::fromUtf8(bytes + start, int(end - start));
        QString expanded;
        for (QChar c : text) {
            if (c == u'\t') {
                const int n = TabWidth - column % TabWidth;
                expanded += QString(n, u' ');
                column += n;
            } else {
                expanded += c;
                ++column;
            }
        }
        line.append({expanded, style});
    };
    long runStart = from;
    int runStyle = -1;
    // Goes one step past the last byte. That step acts as a line break, which flushes the last
    // line without reading beyond the range.
    for (long p = from; p <= to; ++p) {
        const bool end = p == to;
        const char c = end ? '\n' : bytes[p];
        const int style =
            end ? -1 : int(e->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, static_cast<unsigned long>(p)));
        // A run ends at a line break or where the style changes; what was gathered so far is
        // stored with the old style.
        if (c == '\n' || c == '\r' || style != runStyle) {
            flushRun(runStart, p, runStyle);
            runStart = p;
            runStyle = style;
        }
        // Leaves the carriage return out of the next run.
        if (c == '\r') runStart = p + 1;
        // An empty text still gives one empty line, since p equals from there, while "a" followed
        // by a line break gives one line and not two.
        if (c == '\n') {
            // no empty last line after a text that ends with a line break
            const bool trailing = end && line.isEmpty() && p > from && (bytes[p - 1] == '\n' || bytes[p - 1] == '\r');
            if (!trailing) FSource.append(line), FSourceNumbers.append(number);
            line.clear();
            column = 0;
            ++number;
            runStart = p + 1;
            runStyle = -1;
        }
    }
}

// Rebuilds FLines and FLinesPerPage for this device. Widths are in its pixels, so the result does
// not fit a device of another size or resolution.
void TSynPrint::layout(QPagedPaintDevice& device) {
    readText();
    FLines.clear();
    const QFontMetricsF fm(Font, &device);
    // The width left for text. The number column is taken off when numbers stand beside the text,
    // by the same sample string PaintPage uses to shift it; the two must agree. Mirrored margins
    // swap sides and leave this width unchanged.
    const double width = device.width() -
                         toPixels(Margins.Millimetres(TPrintMargins::Left) + Margins.Millimetres(TPrintMargins::Right) +
                                      Margins.Millimetres(TPrintMargins::Gutter),
                                  device) -
                         (LineNumbers && !LineNumbersInMargin ? fm.horizontalAdvance(QStringLiteral("99999 ")) : 0);
    for (int i = 0; i < FSource.size(); ++i) {
        // The first printed line carries the source number and continuations carry 0, so PaintPage
        // prints a number once per source line.
        TLine current{{}, FSourceNumbers[i]};
        double x = 0;
        for (const TRun& run : FSource[i]) {
            // Without wrapping a source line stays one printed line, however long it is.
            if (!Wrap) {
                current.runs.append(run);
                continue;
            }
            QString piece;
            for (QChar c : run.text) {
                const double w = fm.horizontalAdvance(c);
                // Breaks between characters, not words, before the one that would cross the edge:
                // at width 100 and 30 per character, a line holds three. A character on an empty
                // line is taken even if it is too wide, so that no empty lines are made for it.
                if (x + w > width && (x > 0 || !piece.isEmpty())) {
                    if (!piece.isEmpty()) current.runs.append({piece, run.style});
                    FLines.append(current);
                    current = TLine{{}, 0};
                    piece.clear();
                    x = 0;
                }
                piece += c;
                x += w;
            }
            // Stores the rest of this run. x is kept, so the next run continues on the same
            // printed line.
            if (!piece.isEmpty()) current.runs.append({piece, run.style});
        }
        FLines.append(current);
    }
    const double top = toPixels(Margins.Millimetres(TPrintMargins::Top), device);
    const double bottom = device.height() - toPixels(Margins.Millimetres(TPrintMargins::Bottom), device);
    // Whole lines that fit between the top and bottom margins. At least 1, because the page count
    // divides by it.
    FLinesPerPage = std::max(1, int((bottom - top) / fm.lineSpacing()));
}

int TSynPrint::PageCount(QPagedPaintDevice& device) {
    // Drops the device's own margins before the layout, so that width and height cover the full
    // sheet and the margins of the settings count from the paper's edge.
    device.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (auto* printer = dynamic_cast<QPrinter*>(&device)) printer->setFullPage(true);
    layout(device);
    // Rounds up: 101 lines at 50 a page give (101 + 49) / 50 = 3 pages. No lines still give one
    // page, which carries the header and footer.
    return std::max(1, int((FLines.size() + FLinesPerPage - 1) / FLinesPerPage));
}

bool TSynPrint::Print(QPagedPaintDevice& device, int from, int to) {
    // A time already set is kept, so each page shows the same $DATE$ and $TIME$, and so does a
    // later print until PrintTime is reset.
    if (!PrintTime.isValid()) PrintTime = QDateTime::currentDateTime();
    // The layout comes before the painter begins, since it changes the page margins of the device.
    const int count = PageCount(device);
    if (to < 0 || to > count) to = count;
    QPainter painter;
    if (!painter.begin(&device)) return false;
    for (int page = std::max(1, from); page <= to; ++page) {
        // The painter starts on a fresh page, so a new one is asked for just between pages;
        // otherwise the output would open with a blank sheet.
        if (page > std::max(1, from)) device.newPage();
        PaintPage(painter, device, page);
    }
    return painter.end();
}

bool TSynPrint::PrintOn(QPrinter& printer, QString& error) {
    error.clear();
    const QString file = printer.outputFileName();
    // Output that is not a PDF file goes straight to the printer.
    if (file.isEmpty() || printer.outputFormat() != QPrinter::PdfFormat) {
        if (Print(printer)) return true;
        error = QStringLiteral("принтер не принял страницы");
        return false;
    }
    // The pages are made in memory by a writer of their own (a writer whose
    // file failed once writes nothing more), then written as one file that
    // replaces the old one only when all of it is on the disk.
    QBuffer pages;
    pages.open(QIODevice::WriteOnly);
    {
        // The block ends the writer's life before the buffer is read. Page layout and resolution
        // are copied before Print, because the line breaks depend on them.
        QPdfWriter pdf(&pages);
        pdf.setPageLayout(printer.pageLayout());
        pdf.setResolution(printer.resolution());
        pdf.setTitle(printer.docName());
        pdf.setCreator(printer.creator());
        if (!Print(pdf)) {
            error = QStringLiteral("страницы не построены");
            return false;
        }
    }
    try {
        rtl::WriteFileAtomic(file, pages.data());
    } catch (const rtl::Exception& e) {
        error = e.Message();
        return false;
    }
    return true;
}

// Draws from the last layout and does not refresh it. The painter must be open on the device that
// layout was made for. A page past the end gets its header and footer but no text.
void TSynPrint::PaintPage(QPainter& painter, QPagedPaintDevice& device, int page) {
    const int count = std::max(1, int((FLines.size() + FLinesPerPage - 1) / FLinesPerPage));
    const bool even = page % 2 == 0;
    double left =
        toPixels(Margins.Millimetres(TPrintMargins::Left) + Margins.Millimetres(TPrintMargins::Gutter), device);
    double right = device.width() - toPixels(Margins.Millimetres(TPrintMargins::Right), device);
    // Swaps the side margins, gutter included, on even pages: at width 1000, a text area from 100
    // to 950 becomes 50 to 900.
    if (Margins.MirrorMargins && even) {
        const double l = device.width() - right, r = left;
        left = l;
        right = device.width() - r;
    }
    const double top = toPixels(Margins.Millimetres(TPrintMargins::Top), device);
    const QFontMetricsF fm(Font, &device);
    // Covers the full sheet, so it has to come before anything else is drawn.
    if (Colors && Color != Qt::white) painter.fillRect(QRectF(0, 0, device.width(), device.height()), Color);

    // header and footer
    const double indentL = toPixels(Margins.Millimetres(TPrintMargins::LeftHFTextIndent), device);
    const double indentR = toPixels(Margins.Millimetres(TPrintMargins::RightHFTextIndent), device);
    const double inner = toPixels(Margins.Millimetres(TPrintMargins::HFInternalMargin), device);
    // Draws one block inside the margin area. The header's bottom edge is fixed and it grows
    // upwards with more lines; the footer's top edge is fixed and it grows downwards. Neither
    // takes room from the text, so a tall block needs a larger margin.
    auto drawHF = [&](const THeaderFooter& hf, bool header) {
        if (hf.Items.isEmpty()) return;
        std::map<int, double> heights;
        // The largest font on a line sets its height; a missing map entry starts at 0.
        for (const THeaderFooter::TItem& i : hf.Items)
            heights[i.LineNumber] = std::max(heights[i.LineNumber], QFontMetricsF(i.Font, &device).lineSpacing());
        double total = 2 * inner;
        for (const auto& [n, h] : heights) total += h;
        const double edge = header ? toPixels(Margins.Millimetres(TPrintMargins::Header), device)
                                   : device.height() - toPixels(Margins.Millimetres(TPrintMargins::Footer), device);
        const QRectF frame(left, header ? edge - total : edge, right - left, total);
        // Shading goes first so that frame and text stay visible on it.
        if (hf.FrameTypes & THeaderFooter::ftShaded) painter.fillRect(frame, hf.ShadedColor);
        painter.setPen(QPen(hf.LineColor, 0));
        // A box wins over a line when both bits are set. The single line lies on the side facing
        // the text.
        if (hf.FrameTypes & THeaderFooter::ftBox)
            painter.drawRect(frame);
        else if (hf.FrameTypes & THeaderFooter::ftLine)
            painter.drawLine(header ? frame.bottomLeft() : frame.topLeft(),
                             header ? frame.bottomRight() : frame.topRight());
        double y = frame.top() + inner;
        for (const auto& [n, h] : heights) {
            for (const THeaderFooter::TItem& i : hf.Items) {
                if (i.LineNumber != n) continue;
                auto a = i.Alignment;
                // On even pages left and right change places; centred items stay.
                if (hf.MirrorPosition && even && a != THeaderFooter::hfaCenter)
                    a = a == THeaderFooter::hfaLeft ? THeaderFooter::hfaRight : THeaderFooter::hfaLeft;
                const QString text = ExpandPrintMacros(i.Text, page, count, Title, PrintTime);
                QFont f(i.Font, &device);
                painter.setFont(f);
                painter.setPen(Qt::black);
                // Items on one line share this rectangle and stand on its bottom edge, so small
                // and large fonts line up below.
                const QRectF r(left + indentL, y, right - left - indentL - indentR, h);
                const Qt::Alignment align = a == THeaderFooter::hfaLeft     ? Qt::AlignLeft
                                            : a == THeaderFooter::hfaCenter ? Qt::AlignHCenter
                                                                            : Qt::AlignRight;
                painter.drawText(r, int(align | Qt::AlignBottom) | Qt::TextSingleLine, text);
            }
            y += h;
        }
    };
    drawHF(Header, true);
    drawHF(Footer, false);

    // the text
    QsciLexer* lexer = Editor ? Editor->lexer() : nullptr;
    const double numberWidth = fm.horizontalAdvance(QStringLiteral("99999 "));
    const double textLeft = LineNumbers && !LineNumbersInMargin ? left + numberWidth : left;
    // With 50 lines a page, page 3 covers the indexes 100 to 149.
    const int first = (page - 1) * FLinesPerPage;
    const int last = std::min(int(FLines.size()), first + FLinesPerPage);
    double y = top;
    for (int k = first; k < last; ++k) {
        const TLine& line = FLines[k];
        const double baseline = y + fm.ascent();
        // The number ends one space before the text. With LineNumbersInMargin the text begins at
        // the margin itself, which puts the number inside the margin.
        if (LineNumbers && line.number > 0) {
            painter.setFont(QFont(Font, &device));
            painter.setPen(Qt::black);
            const QString n = QString::number(line.number);
            painter.drawText(QPointF(textLeft - fm.horizontalAdvance(n + u' '), baseline), n);
        }
        double x = textLeft;
        for (const TRun& run : line.runs) {
            QFont f(Font, &device);
            QColor c = Qt::black;
            // Takes just bold and italic from the lexer's font. Family and size stay those of the
            // print font, on which the line height was computed. With Colors off, the bold and
            // italic remain and the text is black.
            if (Highlight && lexer && run.style >= 0) {
                f.setBold(lexer->font(run.style).bold());
                f.setItalic(lexer->font(run.style).italic());
                if (Colors) c = lexer->color(run.style);
            }
            painter.setFont(f);
            painter.setPen(c);
            painter.drawText(QPointF(x, baseline), run.text);
            // Measured with the run's own font, as bold text can be wider than the base font.
            x += QFontMetricsF(f, &device).horizontalAdvance(run.text);
        }
        y += fm.lineSpacing();
    }
}

// ---------------------------------------------------------------- stored settings

TSynPrintProps::TSynPrintProps(TSynPrint& print, QObject* parent) : QObject(parent), P(print) {
    // The same name is the prefix in Names(), so the two must change together. The engine is held
    // by reference and has to outlive this object.
    setObjectName(QStringLiteral("SynEditPrint"));
}

QStringList TSynPrintProps::Names() {
    QStringList names;
    // Starting at propertyOffset leaves out the inherited objectName property.
    for (int i = staticMetaObject.propertyOffset(); i < staticMetaObject.propertyCount(); ++i)
        names << QStringLiteral("SynEditPrint.") + QString::fromLatin1(staticMetaObject.property(i).name());
    return names;
}

// The value indexes the unit factors, so a stored number out of range is brought back to 0..3.
void TSynPrintProps::setUnitSystem(int v) { P.Margins.UnitSystem = TPrintMargins::TUnitSystem(std::clamp(v, 0, 3)); }

// Written in millimetres whatever the unit system, so it does not matter whether UnitSystem or
// Margins is loaded first.
QString TSynPrintProps::margins() const {
    QStringList mm;
    for (int i = 0; i < TPrintMargins::FieldCount; ++i)
        mm << QString::number(P.Margins.Millimetres(TPrintMargins::TField(i)));
    return mm.join(u';');
}

// A string with the wrong number of fields changes nothing; a single field that is unreadable or
// negative leaves its own margin as it was.
void TSynPrintProps::setMargins(const QString& v) {
    const QStringList mm = v.split(u';');
    if (mm.size() != TPrintMargins::FieldCount) return;
    const auto units = P.Margins.UnitSystem;
    // SetValue converts from the current unit, so the unit is millimetres during the loop and is
    // put back afterwards.
    P.Margins.UnitSystem = TPrintMargins::usMM;
    for (int i = 0; i < TPrintMargins::FieldCount; ++i) {
        bool ok = false;
        const double d = mm[i].toDouble(&ok);
        if (ok && d >= 0) P.Margins.SetValue(TPrintMargins::TField(i), d);
    }
    P.Margins.UnitSystem = units;
}

// The default frame gives "1;#000000;#c0c0c0;0".
QString TSynPrintProps::frame(const THeaderFooter& hf) {
    return QStringLiteral("%1;%2;%3;%4")
        .arg(hf.FrameTypes)
        .arg(hf.LineColor.name(), hf.ShadedColor.name())
        .arg(hf.MirrorPosition ? 1 : 0);
}

void TSynPrintProps::setFrame(THeaderFooter& hf, const QString& v) {
    const QStringList f = v.split(u';');
    if (f.size() != 4) return;
    // Unknown bits are dropped, and text that is no number gives 0, meaning no frame. An invalid
    // colour below keeps the present one.
    hf.FrameTypes = f[0].toInt() & (THeaderFooter::ftLine | THeaderFooter::ftBox | THeaderFooter::ftShaded);
    if (QColor::isValidColorName(f[1])) hf.LineColor = QColor::fromString(f[1]);
    if (QColor::isValidColorName(f[2])) hf.ShadedColor = QColor::fromString(f[2]);
    hf.MirrorPosition = f[3] == u"1";
}

} // namespace brisca

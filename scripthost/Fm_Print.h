#pragma once
// Printing of a script page: the print settings (margins in a unit system,
// options, a header and a footer made of aligned text items with macros) and
// the print engine that lays the editor's text out on pages of any paged
// device (a printer, a PDF file, the preview).

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QObject>
#include <QString>

class QPrinter;
#include <QStringList>

class QPagedPaintDevice;
class QPainter;
class QsciScintilla;

namespace brisca {

struct TPrintMargins {
    enum TUnitSystem { usMM, usCM, usInches, usThousandthsOfInches };
    enum TField {
        Left,
        Right,
        Top,
        Bottom,
        Gutter,
        Header,
        Footer,
        LeftHFTextIndent,
        RightHFTextIndent,
        HFInternalMargin
    };
    static constexpr int FieldCount = 10;

    TUnitSystem UnitSystem = usMM;
    bool MirrorMargins = false;
    // A length in the record's unit system (kept in millimetres, so a change
    // of the unit system shows the same lengths in the new unit).
    double Value(TField field) const;
    void SetValue(TField field, double value);
    double Millimetres(TField field) const { return FMM[field]; }

private:
    double FMM[FieldCount] = {25, 15, 25, 25, 0, 15, 15, 2, 2, 0.5};
};

// The header or the footer of the printed pages.
struct THeaderFooter {
    enum TAlignment { hfaLeft, hfaCenter, hfaRight };
    enum TFrameType { ftLine = 1, ftBox = 2, ftShaded = 4 };
    struct TItem {
        QString Text;
        QFont Font;
        TAlignment Alignment = hfaLeft;
        int LineNumber = 1; // items with one number print on one line
    };
    QList<TItem> Items;
    int FrameTypes = ftLine;
    QColor LineColor = Qt::black;
    QColor ShadedColor = QColor(192, 192, 192);
    bool MirrorPosition = false; // the left and right items change sides on even pages
    QFont DefaultFont;

    THeaderFooter();
    void Clear() { Items.clear(); }
    void Add(const QString& text, const QFont& font, TAlignment alignment, int lineNumber);
    // Renumbers the lines 1, 2, ... in the order of their numbers.
    void FixLines();
    int Count() const { return int(Items.size()); }
    // The items' texts, one a line (empty for a header without items).
    QString AsString() const;
    // All items with their line, alignment and font, one a line (the stored form).
    QString ItemsText() const;
    void SetItemsText(const QString& text);
    int LineCount() const;
};

// Replaces $PAGENUM$, $PAGECOUNT$, $TITLE$, $DATE$ and $TIME$.
QString ExpandPrintMacros(const QString& text, int page, int pageCount, const QString& title, const QDateTime& at);

class TSynPrint {
public:
    TSynPrint();

    TPrintMargins Margins;
    THeaderFooter Header, Footer;
    bool LineNumbers = false;
    bool LineNumbersInMargin = false;
    bool Highlight = true;
    bool Colors = true;
    bool Wrap = false;
    bool SelectedOnly = false;
    QString Title;
    QFont Font;
    int TabWidth = 8;
    QColor Color = Qt::white;
    int Copies = 1;
    QsciScintilla* Editor = nullptr;

    // Lays the text out for the device and returns the number of pages (at least 1).
    int PageCount(QPagedPaintDevice& device);
    // Prints the pages from..to (1-based, to -1: the last) onto the device;
    // the device's own margins are set to none. False when it cannot be painted.
    bool Print(QPagedPaintDevice& device, int from = 1, int to = -1);
    // Prints onto the printer. A printer that writes a file is given the whole
    // file at once: a file that cannot be written completely is not left
    // behind, and the reason is returned in error. False when nothing was printed.
    bool PrintOn(QPrinter& printer, QString& error);
    // Paints one page with a painter already open on the device (the preview).
    void PaintPage(QPainter& painter, QPagedPaintDevice& device, int page);
    // The header and footer lines of a page as printed (tests, preview hints).
    QStringList HeaderFooterTexts(const THeaderFooter& hf, int page, int pageCount) const;
    QDateTime PrintTime;                                 // set when a print or preview starts
    int LineCount() const { return int(FLines.size()); } // printed lines of the last layout

private:
    struct TRun {
        QString text;
        int style;
    };
    struct TLine {
        QList<TRun> runs;
        int number; // 1-based source line, 0 for a wrapped continuation
    };
    void layout(QPagedPaintDevice& device);
    void readText();
    QList<QList<TRun>> FSource;
    QList<TLine> FLines;
    int FLinesPerPage = 1;
    QList<int> FSourceNumbers;
};

// The stored print settings of an engine as properties of a named object, for
// the window's property storage ("SynEditPrint.Margins", ...).
class TSynPrintProps : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Colors READ colors WRITE setColors)
    Q_PROPERTY(bool Highlight READ highlight WRITE setHighlight)
    Q_PROPERTY(bool LineNumbers READ lineNumbers WRITE setLineNumbers)
    Q_PROPERTY(bool LineNumbersInMargin READ lineNumbersInMargin WRITE setLineNumbersInMargin)
    Q_PROPERTY(bool Wrap READ wrap WRITE setWrap)
    Q_PROPERTY(int UnitSystem READ unitSystem WRITE setUnitSystem)
    Q_PROPERTY(QString Margins READ margins WRITE setMargins)
    Q_PROPERTY(bool MirrorMargins READ mirrorMargins WRITE setMirrorMargins)
    Q_PROPERTY(QString Header READ header WRITE setHeader)
    Q_PROPERTY(QString Footer READ footer WRITE setFooter)
    Q_PROPERTY(QString HeaderFrame READ headerFrame WRITE setHeaderFrame)
    Q_PROPERTY(QString FooterFrame READ footerFrame WRITE setFooterFrame)
public:
    TSynPrintProps(TSynPrint& print, QObject* parent);
    static QStringList Names(); // "SynEditPrint.<property>" of every stored setting

    bool colors() const { return P.Colors; }
    void setColors(bool v) { P.Colors = v; }
    bool highlight() const { return P.Highlight; }
    void setHighlight(bool v) { P.Highlight = v; }
    bool lineNumbers() const { return P.LineNumbers; }
    void setLineNumbers(bool v) { P.LineNumbers = v; }
    bool lineNumbersInMargin() const { return P.LineNumbersInMargin; }
    void setLineNumbersInMargin(bool v) { P.LineNumbersInMargin = v; }
    bool wrap() const { return P.Wrap; }
    void setWrap(bool v) { P.Wrap = v; }
    int unitSystem() const { return P.Margins.UnitSystem; }
    void setUnitSystem(int v);
    QString margins() const;
    void setMargins(const QString& v);
    bool mirrorMargins() const { return P.Margins.MirrorMargins; }
    void setMirrorMargins(bool v) { P.Margins.MirrorMargins = v; }
    QString header() const { return P.Header.ItemsText(); }
    void setHeader(const QString& v) { P.Header.SetItemsText(v); }
    QString footer() const { return P.Footer.ItemsText(); }
    void setFooter(const QString& v) { P.Footer.SetItemsText(v); }
    QString headerFrame() const { return frame(P.Header); }
    void setHeaderFrame(const QString& v) { setFrame(P.Header, v); }
    QString footerFrame() const { return frame(P.Footer); }
    void setFooterFrame(const QString& v) { setFrame(P.Footer, v); }

private:
    // frame types, line colour, shade colour, mirror position
    static QString frame(const THeaderFooter& hf);
    static void setFrame(THeaderFooter& hf, const QString& v);
    TSynPrint& P;
};

} // namespace brisca

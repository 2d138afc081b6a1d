#pragma once
// The page-setup dialog of the script IDE (margins with their unit system,
// print options, header and footer lines with macros and fonts) and the
// print-preview window.

#include <QDialog>
#include <QPointer>

#include <functional>

#include "scripthost/Fm_Print.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrintPreviewWidget;
class QPrinter;
class QTabWidget;
class QTextEdit;

namespace brisca {

// A colour swatch: filled with its colour, framed by a dotted rectangle.
class TColorSwatch : public QWidget {
    Q_OBJECT
public:
    explicit TColorSwatch(QWidget* parent = nullptr);
    QColor Color;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The picture of the Margins page: a sheet with the gutter, the text area,
// the header and footer frames and where each length is measured.
class TMarginsPicture : public QWidget {
    Q_OBJECT
public:
    explicit TMarginsPicture(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TFmPageSetup : public QDialog {
    Q_OBJECT
public:
    // Adds the default header lines to an engine whose header is empty, and
    // the default footer lines to one whose footer is empty.
    TFmPageSetup(QWidget* owner, TSynPrint& settings);

    QTabWidget* PageControl = nullptr;
    TMarginsPicture* MarginsPicture = nullptr;
    QComboBox* CBUnits = nullptr;
    QLineEdit* Edits[TPrintMargins::FieldCount] = {}; // EditLeft .. EditHFInternalMargin
    QCheckBox *CBMirrorMargins = nullptr, *CBLineNumbers = nullptr, *CBLineNumbersInMargin = nullptr;
    QCheckBox *CBHighlight = nullptr, *CBColors = nullptr, *CBWrap = nullptr;
    QTextEdit *REHeaderLeft = nullptr, *REHeaderCenter = nullptr, *REHeaderRight = nullptr;
    QTextEdit *REFooterLeft = nullptr, *REFooterCenter = nullptr, *REFooterRight = nullptr;
    QCheckBox *CBHeaderMirror = nullptr, *CBHeaderLine = nullptr, *CBHeaderBox = nullptr, *CBHeaderShadow = nullptr;
    QCheckBox *CBFooterMirror = nullptr, *CBFooterLine = nullptr, *CBFooterBox = nullptr, *CBFooterShadow = nullptr;
    TColorSwatch *PBHeaderLine = nullptr, *PBHeaderShadow = nullptr, *PBFooterLine = nullptr, *PBFooterShadow = nullptr;
    // PageNumCmd, PagesCmd, TimeCmd, DateCmd, TitleCmd, FontCmd, BoldCmd, ItalicCmd, UnderlineCmd
    QList<QAction*> FormatActions;
    QAction* Action(const QString& name) const;

    void SetValues(const TSynPrint& print);
    // False when a margin field does not hold a number ("Invalid number!" was
    // shown; the fields before it were taken).
    bool GetValues(TSynPrint& print);
    void SetMargins(const TPrintMargins& margins);
    bool GetMargins(TPrintMargins& margins);
    void AddLines(THeaderFooter& hf, QTextEdit* editor, THeaderFooter::TAlignment alignment);
    // The line editor last entered.
    QTextEdit* CurrentEditor() const { return FCurrent; }
    void SetOptions();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void unitsChanged(int index);
    void toggleLineFont(int which); // 0 bold, 1 italic, 2 underline
    void chooseLineFont();
    QTextEdit* FCurrent = nullptr;
    TPrintMargins FScratch;
    bool FInternal = false;
    int FShownUnits = 0;
};

// The zoom after a click into the preview: the left button from the whole
// page goes to 100 %, else doubles up to 400 %; another button halves down to 25 %.
int NextPreviewScale(bool wholePage, int percent, bool leftButton);

class TFmPrintPreview : public QDialog {
    Q_OBJECT
public:
    explicit TFmPrintPreview(QWidget* owner);
    ~TFmPrintPreview() override;

    QPrintPreviewWidget* SynEditPrintPreview = nullptr;
    QLabel* StatusPanels[2] = {};
    QList<QAction*> Actions; // FirstCmd, PrevCmd, NextCmd, LastCmd, ZoomCmd, PrintCmd, CloseCmd
    QAction* Action(const QString& name) const;
    // The engine to preview (not owned) and the printer that formats the pages.
    void SetPrint(TSynPrint* print, QPrinter* printer);
    bool WholePage() const { return FWholePage; }
    int ScalePercent() const { return FPercent; }
    void SetScale(int tag); // -1 whole page, -2 page width, else a percentage
    // Called by PrintCmd when its dialog is confirmed; empty: print to the printer.
    std::function<void()> OnPrint;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pageShown();
    TSynPrint* FPrint = nullptr;
    QPrinter* FPrinter = nullptr;
    bool FWholePage = true;
    int FPercent = 100;
};

extern QPointer<TFmPageSetup> FmPageSetup;
extern QPointer<TFmPrintPreview> FmPrintPreview;

} // namespace brisca

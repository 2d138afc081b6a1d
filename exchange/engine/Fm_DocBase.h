// TFmDocBase: the form every document unload and archive window is built on.
//
// It lays out what those windows show alike: the top panel with the date,
// the format list and the refresh and execute buttons, the list panel and
// the document panel under each other with a splitter between, the two
// progress bars and the status bar. It reads the configurations of the
// window's kind on first show and re-reads the chosen one at every refresh.
// The type's base windows (payment orders, expense schedules, requests, ...)
// derive from it and add their parameters; their unload and archive windows
// put their grids into PanelList and PanelDoc.
#pragma once

#include "exchange/engine/Fm_Custom.h"

class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;
class QSplitter;
class QToolButton;

namespace exchange {

class TFmDocBase : public TFmCustom {
    Q_OBJECT
public:
    // kind: the configuration kind whose configurations the window offers.
    TFmDocBase(QWidget* owner, const QString& className, const QString& kind);

    // ---- components ----
    QFrame* PanelMain;
    QLabel* LabelData;
    QDateEdit* Data;
    QLabel* LabelFormat;
    QComboBox* ComboBox;
    QPushButton* ButtonRefresh;
    QPushButton* ButtonExecute;
    QToolButton* ButtonWindowMenu; // the window menu for the mouse
    QFrame* PanelList;
    QLabel* PanelListText;
    QSplitter* Splitter;
    QFrame* PanelDoc;
    QLabel* PanelDocText;
    QProgressBar* ProgressBarMain;
    QProgressBar* ProgressBar;
    QStatusBar* StatusBar;

    // The configuration kind of the window.
    const QString& WindowKind() const { return FWindowKind; }

    void DoAdjustLayout() override;
    void FormShow() override;
    void DoRefresh(QObject* sender) override;
    void WMSysCommand(int command) override;

    // Minimum heights of the two panels (the types differ).
    void SetPanelMinimumHeights(int list, int doc);

protected:
    void showEvent(QShowEvent* e) override;
    // Re-reads the chosen configuration (the first step of DoRefresh).
    void ReadWindowConfig();

private:
    QString FWindowKind;
    bool FShownOnce = false;
};

} // namespace exchange

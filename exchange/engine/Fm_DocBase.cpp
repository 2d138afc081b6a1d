/*
 * Builds the widgets shared by the document windows and drives their first display and refresh.
 * The constructor stacks the top panel, the two split panels, the progress bars and the status bar
 * into the layout supplied by TFmCustom, whose actions and window menu the buttons reuse. The
 * first show event leads to FormShow, which starts a refresh, and DoRefresh reads the
 * configuration before the base class goes on. An exception during that first display is reported
 * and the window then closes itself.
 */
#include "exchange/engine/Fm_DocBase.h"

#include "rtl/Exception.h"
#include "support/Un_Exception.h"
#include "uikit/PropStorage.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>

#include <cmath>

namespace exchange {

// The base constructor must already have created aRefresh, aExecute, SystemMenu, Layout and
// PropStorageEh, since the body uses them all.
TFmDocBase::TFmDocBase(QWidget* owner, const QString& className, const QString& kind)
    : TFmCustom(owner, className), FWindowKind(kind) {
    PanelMain = new QFrame(this);
    PanelMain->setObjectName(QStringLiteral("PanelMain"));
    auto* top = new QHBoxLayout(PanelMain);
    top->setContentsMargins(4, 4, 4, 4);
    LabelData = new QLabel(QStringLiteral("Дата"), PanelMain);
    LabelData->setObjectName(QStringLiteral("LabelData"));
    Data = new QDateEdit(PanelMain);
    Data->setObjectName(QStringLiteral("Data"));
    Data->setCalendarPopup(true);
    Data->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    LabelFormat = new QLabel(QStringLiteral("Формат"), PanelMain);
    LabelFormat->setObjectName(QStringLiteral("LabelFormat"));
    ComboBox = new QComboBox(PanelMain);
    ComboBox->setObjectName(QStringLiteral("ComboBox"));
    ComboBox->setMinimumWidth(200);
    ButtonRefresh = new QPushButton(aRefresh->text(), PanelMain);
    ButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
    connect(ButtonRefresh, &QPushButton::clicked, aRefresh, &QAction::trigger);
    ButtonExecute = new QPushButton(aExecute->text(), PanelMain);
    ButtonExecute->setObjectName(QStringLiteral("ButtonExecute"));
    connect(ButtonExecute, &QPushButton::clicked, aExecute, &QAction::trigger);
    // A QPushButton does not follow a QAction by itself, so the text and the enabled state are
    // copied on each change. Passing ButtonExecute as context ends the connection when the button
    // is destroyed.
    connect(aExecute, &QAction::changed, ButtonExecute, [this] {
        ButtonExecute->setText(aExecute->text());
        ButtonExecute->setEnabled(aExecute->isEnabled());
    });
    top->addWidget(LabelData);
    top->addWidget(Data);
    top->addWidget(LabelFormat);
    top->addWidget(ComboBox, 1);
    top->addStretch();
    top->addWidget(ButtonRefresh);
    top->addWidget(ButtonExecute);
    // The window menu for the mouse (the keyboard has Alt+Space).
    ButtonWindowMenu = new QToolButton(PanelMain);
    ButtonWindowMenu->setObjectName(QStringLiteral("ButtonWindowMenu"));
    ButtonWindowMenu->setText(QStringLiteral("Окно"));
    ButtonWindowMenu->setToolTip(QStringLiteral("Меню окна (Alt+Пробел)"));
    ButtonWindowMenu->setMenu(SystemMenu);
    ButtonWindowMenu->setPopupMode(QToolButton::InstantPopup);
    top->addWidget(ButtonWindowMenu);
    Layout->addWidget(PanelMain);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    // Takes the members by reference because it creates the widgets and stores the pointers
    // itself. The minimum of 150 holds until SetPanelMinimumHeights replaces it.
    const auto panel = [this](QFrame*& frame, QLabel*& caption, const char* name, const char* captionName) {
        frame = new QFrame(Splitter);
        frame->setObjectName(QString::fromLatin1(name));
        frame->setMinimumHeight(150);
        auto* l = new QVBoxLayout(frame);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        caption = new QLabel(frame);
        caption->setObjectName(QString::fromLatin1(captionName));
        caption->setFrameStyle(QFrame::Panel | QFrame::Raised);
        l->addWidget(caption);
        Splitter->addWidget(frame);
    };
    panel(PanelList, PanelListText, "PanelList", "PanelListText");
    panel(PanelDoc, PanelDocText, "PanelDoc", "PanelDocText");
    Layout->addWidget(Splitter, 1);

    ProgressBarMain = new QProgressBar(this);
    ProgressBarMain->setObjectName(QStringLiteral("ProgressBarMain"));
    ProgressBarMain->hide();
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->hide();
    Layout->addWidget(ProgressBarMain);
    Layout->addWidget(ProgressBar);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    Layout->addWidget(StatusBar);

    PropStorageEh->StoredProps = {objectName() + QStringLiteral(".Placement"), QStringLiteral("PanelList.Height"),
                                  QStringLiteral("ComboBox.toolTip")};
    resize(760, 560);
}

void TFmDocBase::SetPanelMinimumHeights(int list, int doc) {
    PanelList->setMinimumHeight(list);
    PanelDoc->setMinimumHeight(doc);
}

// Takes the heights of the main progress bar and PanelCheckConfig off the window and moves it down
// by half of that, which keeps its vertical centre. With 45 hidden pixels it moves by 22, with 47
// by 24.
void TFmDocBase::DoAdjustLayout() {
    const int hidden = ProgressBarMain->sizeHint().height() + PanelCheckConfig->height();
    resize(width(), height() - hidden);
    move(x(), y() + int(std::lrint(hidden / 2.0))); // halves to even
}

void TFmDocBase::ReadWindowConfig() { ReadIniFile(FWindowKind, ComboBox, Data); }

void TFmDocBase::DoRefresh(QObject* sender) {
    ReadWindowConfig();
    TFmCustom::DoRefresh(sender);
}

void TFmDocBase::FormShow() {
    ProgressBar->show();
    Data->setFixedHeight(ComboBox->sizeHint().height());
    try {
        // the refresh reads the configurations of the kind (one scan of the folder)
        TFmCustom::FormShow();
        aRefreshExecute(nullptr);
    } catch (...) {
        zembo::ShowException(rtl::CurrentExceptionText());
        FCanClose = true;
        // The close is queued because FormShow runs inside the show event. It happens once control
        // is back in the event loop and is dropped if the form is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    }
}

void TFmDocBase::showEvent(QShowEvent* e) {
    TFmCustom::showEvent(e);
    if (FShownOnce) return;
    // Set before the call, so a show event arriving during FormShow cannot start it again. Qt also
    // sends show events when a hidden window reappears.
    FShownOnce = true;
    FormShow();
}

void TFmDocBase::WMSysCommand(int command) {
    TFmCustom::WMSysCommand(command);
    if (command != SC_ALIGN_PANELS) return;
    // A total of 501 gives the list 250 and the document panel the remaining 251, so the sum is
    // kept.
    const int half = int(std::lrint((PanelList->height() + PanelDoc->height()) / 2.0)); // halves to even
    Splitter->setSizes({half, PanelList->height() + PanelDoc->height() - half});
}

} // namespace exchange

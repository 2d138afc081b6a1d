/*
 * Creates a ZIP archive in one blocking call while showing its progress and letting the user stop
 * it. The archive name and base folder are set first, then AddFiles runs the archiver on the
 * calling thread. The archiver's callbacks update the bars and process pending events, which is
 * how a click on ButtonCancel gets through during the run. The disabled state of that button is
 * the stop request that the callbacks and AddFiles read.
 */
#include "support/Fm_ZipCompress.h"
#include "support/ZipForge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "rtl/Exception.h"
#include "rtl/FileWrite.h"

namespace zembo {

namespace {
// Whole percent, halves to the even neighbour (the platform's rounding).
int wholePercent(double progress) { return static_cast<int>(std::nearbyint(progress)); }
} // namespace

TFmZipCompress::TFmZipCompress(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmZipCompress"));
    // Without a close button hint the title bar offers no close button, so ButtonCancel is the
    // visible way to stop.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Создание архива C:\\Temp\\MyArhiv.Zip"));

    GroupBoxFile = new QGroupBox(this);
    GroupBoxFile->setObjectName(QStringLiteral("GroupBoxFile"));
    LabelFile = new QLabel(QStringLiteral("Добавление"), GroupBoxFile);
    LabelFile->setObjectName(QStringLiteral("LabelFile"));
    // Sample text, like the percent labels; the progress events replace it.
    LabelFileName = new QLabel(QStringLiteral("C:\\ZipForgeCompress\\project1.exe"), GroupBoxFile);
    LabelFileName->setObjectName(QStringLiteral("LabelFileName"));
    LabelFileProc = new QLabel(QStringLiteral("100 %"), GroupBoxFile);
    LabelFileProc->setObjectName(QStringLiteral("LabelFileProc"));
    LabelFileProc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ProgressBarFile = new QProgressBar(GroupBoxFile);
    ProgressBarFile->setObjectName(QStringLiteral("ProgressBarFile"));
    // Matches the whole percents that wholePercent yields, so they go to the bar unscaled.
    ProgressBarFile->setRange(0, 100);
    ProgressBarFile->setTextVisible(false);
    auto* fileLayout = new QVBoxLayout(GroupBoxFile);
    auto* fileHead = new QHBoxLayout;
    fileHead->addWidget(LabelFile);
    fileHead->addWidget(LabelFileName, 1);
    fileHead->addWidget(LabelFileProc);
    fileLayout->addLayout(fileHead);
    fileLayout->addWidget(ProgressBarFile);

    GroupBoxAll = new QGroupBox(this);
    GroupBoxAll->setObjectName(QStringLiteral("GroupBoxAll"));
    LabelAll = new QLabel(QStringLiteral("Добавлено"), GroupBoxAll);
    LabelAll->setObjectName(QStringLiteral("LabelAll"));
    LabelAllProc = new QLabel(QStringLiteral("100 %"), GroupBoxAll);
    LabelAllProc->setObjectName(QStringLiteral("LabelAllProc"));
    LabelAllProc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ProgressBarAll = new QProgressBar(GroupBoxAll);
    ProgressBarAll->setObjectName(QStringLiteral("ProgressBarAll"));
    ProgressBarAll->setRange(0, 100);
    ProgressBarAll->setTextVisible(false);
    auto* allLayout = new QVBoxLayout(GroupBoxAll);
    auto* allHead = new QHBoxLayout;
    allHead->addWidget(LabelAll, 1);
    allHead->addWidget(LabelAllProc);
    allLayout->addLayout(allHead);
    allLayout->addWidget(ProgressBarAll);

    ButtonCancel = new QPushButton(QStringLiteral("Прервать"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBoxFile);
    layout->addWidget(GroupBoxAll);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonCancel);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());
}

TFmZipCompress::~TFmZipCompress() = default;

// On Windows "D:\out\a.zip" is kept as "D:/out/a.zip", the form Qt's file classes use;
// Get_FileName returns this converted form.
void TFmZipCompress::Set_FileName(const QString& fileName) { FFileName = QDir::fromNativeSeparators(fileName); }
void TFmZipCompress::Set_BaseDir(const QString& folder) { FBaseDir = QDir::fromNativeSeparators(folder); }
QString TFmZipCompress::Get_BaseDir() const { return FBaseDir; }

// Only records the request. The running archiver learns of it at its next callback, and AddFiles
// checks the button again at the end.
void TFmZipCompress::ButtonCancelClick() { ButtonCancel->setEnabled(false); }

// Ties are rounded to even: 36.5 shows 36 and 37.5 shows 38. cancel is only ever raised here, so a
// stop asked for elsewhere is not undone.
void TFmZipCompress::ZipForgeFileProgress(const QString& fileName, double progress, bool& cancel) {
    const int pos = wholePercent(progress);
    LabelFileName->setText(fileName);
    ProgressBarFile->setValue(pos);
    LabelFileProc->setText(QString::number(pos) + QStringLiteral("%"));
    if (!ButtonCancel->isEnabled()) cancel = true;
    // Repaints the window and delivers clicks. A click handled here comes after the test above, so
    // a later callback or the final check in AddFiles picks it up.
    QCoreApplication::processEvents();
}

// Updates the display only; stopping is left to the file progress event and OnCheckCancel.
void TFmZipCompress::ZipForgeOverallProgress(double progress, bool& /*cancel*/) {
    const int pos = wholePercent(progress);
    ProgressBarAll->setValue(pos);
    LabelAllProc->setText(QString::number(pos) + QStringLiteral("%"));
}

// Returns only when the run is over. The callbacks capture this, which is sound because the
// archiver is a local object and ends before the window does.
bool TFmZipCompress::AddFiles(const QString& mask) {
    show();
    // The run below blocks the event loop, so the window is given the chance to appear before it
    // starts; showNormal also restores it if it was minimized.
    QCoreApplication::processEvents();
    showNormal();
    QCoreApplication::processEvents();
    setWindowTitle(QStringLiteral("Создание архива ") + QFileInfo(FFileName).fileName());

    TZipForge zip;
    zip.FileName = FFileName;
    zip.BaseDir = FBaseDir;
    zip.OnFileProgress = [this](TZipForge*, const QString& name, double progress, TZFProcessOperation, TZFProgressPhase,
                                bool& cancel) { ZipForgeFileProgress(name, progress, cancel); };
    zip.OnOverallProgress = [this](TZipForge*, double progress, TZFProcessOperation, TZFProgressPhase, bool& cancel) {
        ZipForgeOverallProgress(progress, cancel);
    };
    // Processes events before reading the button, so a click still waiting in the queue counts at
    // this very check.
    zip.OnCheckCancel = [this] {
        QCoreApplication::processEvents();
        return !ButtonCancel->isEnabled();
    };
    zip.OpenArchive(fmCreate);
    const bool written = zip.AddFiles(mask, DefaultSearchAttr);
    zip.CloseArchive();
    // Decision: a stopped run leaves no archive of its own behind, but an archive that existed
    // before the run is kept. Stopped inside the archiver, nothing was written (the archiver works
    // on a temporary copy), so the older archive is still whole; deleting it would lose data the
    // run never touched. Stopped after the archive was written, the new archive goes.
    const bool stopped = !written || !ButtonCancel->isEnabled();
    // Covers a click that came too late for the archiver: written is true but the button is
    // disabled, so the finished archive is deleted and the result is false. With written false
    // nothing is removed.
    if (stopped && written) rtl::RemoveFileName(FFileName);
    hide();
    return !stopped;
}

} // namespace zembo

#include "support/Fm_ZipCompress.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "rtl/CodePage.h"
#include "rtl/Exception.h"
#include "rtl/SysUtils.h"

namespace zembo {

namespace {
struct Entry {
    QString path; // file on disk (empty for a folder entry)
    QString name; // stored name, "/" separated
};

struct RunState {
    TFmZipCompress* form = nullptr;
    std::vector<Entry> entries; // in the order they were added (folders included)
    bool cancel = false;
    int lastIndex = 0;
};

// Whole percent, halves to the even neighbour (the platform's rounding).
int wholePercent(double progress) { return static_cast<int>(std::nearbyint(progress)); }

void onProgress(zip_t*, double progress, void* data) {
    auto* st = static_cast<RunState*>(data);
    const size_t n = st->entries.size();
    if (n == 0) return;
    double scaled = progress * static_cast<double>(n);
    size_t index = static_cast<size_t>(std::floor(scaled));
    double part = scaled - static_cast<double>(index);
    if (index >= n) {
        index = n - 1;
        part = 1.0;
    }
    // Files passed since the last call are reported as done.
    while (st->lastIndex < static_cast<int>(index)) {
        const Entry& done = st->entries[static_cast<size_t>(st->lastIndex)];
        if (!done.path.isEmpty()) st->form->ZipForgeFileProgress(done.name, 100.0, st->cancel);
        ++st->lastIndex;
    }
    if (!st->entries[index].path.isEmpty())
        st->form->ZipForgeFileProgress(st->entries[index].name, part * 100.0, st->cancel);
    st->form->ZipForgeOverallProgress(progress * 100.0, st->cancel);
}

int onCancel(zip_t*, void* data) {
    auto* st = static_cast<RunState*>(data);
    QCoreApplication::processEvents();
    if (!st->form->ButtonCancel->isEnabled()) st->cancel = true;
    return st->cancel ? 1 : 0;
}

bool matchesMask(const QString& name, const QString& mask) {
    if (mask.isEmpty() || mask == QStringLiteral("*.*") || mask == QStringLiteral("*")) return true;
    return rtl::MatchesMask(name, mask);
}

QByteArray storedName(const QString& name) { return rtl::StringToCp866(name); }

[[noreturn]] void raiseZip(zip_error_t* err, const QString& what) {
    const QString text = QString::fromLocal8Bit(zip_error_strerror(err));
    throw rtl::Exception(what + QStringLiteral(": ") + text);
}
} // namespace

TFmZipCompress::TFmZipCompress(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmZipCompress"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Создание архива C:\\Temp\\MyArhiv.Zip"));

    GroupBoxFile = new QGroupBox(this);
    GroupBoxFile->setObjectName(QStringLiteral("GroupBoxFile"));
    LabelFile = new QLabel(QStringLiteral("Добавление"), GroupBoxFile);
    LabelFile->setObjectName(QStringLiteral("LabelFile"));
    LabelFileName = new QLabel(QStringLiteral("C:\\ZipForgeCompress\\project1.exe"), GroupBoxFile);
    LabelFileName->setObjectName(QStringLiteral("LabelFileName"));
    LabelFileProc = new QLabel(QStringLiteral("100 %"), GroupBoxFile);
    LabelFileProc->setObjectName(QStringLiteral("LabelFileProc"));
    LabelFileProc->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ProgressBarFile = new QProgressBar(GroupBoxFile);
    ProgressBarFile->setObjectName(QStringLiteral("ProgressBarFile"));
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

void TFmZipCompress::Set_FileName(const QString& fileName) { FFileName = QDir::fromNativeSeparators(fileName); }
void TFmZipCompress::Set_BaseDir(const QString& folder) { FBaseDir = QDir::fromNativeSeparators(folder); }
QString TFmZipCompress::Get_BaseDir() const { return FBaseDir; }

void TFmZipCompress::ButtonCancelClick() { ButtonCancel->setEnabled(false); }

void TFmZipCompress::ZipForgeFileProgress(const QString& fileName, double progress, bool& cancel) {
    const int pos = wholePercent(progress);
    LabelFileName->setText(fileName);
    ProgressBarFile->setValue(pos);
    LabelFileProc->setText(QString::number(pos) + QStringLiteral("%"));
    if (!ButtonCancel->isEnabled()) cancel = true;
    QCoreApplication::processEvents();
}

void TFmZipCompress::ZipForgeOverallProgress(double progress, bool& /*cancel*/) {
    const int pos = wholePercent(progress);
    ProgressBarAll->setValue(pos);
    LabelAllProc->setText(QString::number(pos) + QStringLiteral("%"));
}

bool TFmZipCompress::AddFiles(const QString& mask) {
    show();
    QCoreApplication::processEvents();
    showNormal();
    QCoreApplication::processEvents();
    setWindowTitle(QStringLiteral("Создание архива ") + QFileInfo(FFileName).fileName());

    RunState st;
    st.form = this;
    const QDir base(FBaseDir.isEmpty() ? QDir::currentPath() : FBaseDir);
    const QString archivePath = QFileInfo(FFileName).absoluteFilePath();
    QDirIterator it(base.absolutePath(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    std::vector<Entry> found;
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.absoluteFilePath() == archivePath) continue;
        const QString rel = base.relativeFilePath(fi.absoluteFilePath());
        if (fi.isDir()) {
            found.push_back({QString(), rel + QLatin1Char('/')});
        } else if (matchesMask(fi.fileName(), mask)) {
            found.push_back({fi.absoluteFilePath(), rel});
        }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    st.entries = std::move(found);

    int errorCode = 0;
    zip_t* za = zip_open(QFile::encodeName(FFileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!za) {
        zip_error_t err;
        zip_error_init_with_code(&err, errorCode);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&err));
        zip_error_fini(&err);
        throw rtl::Exception(QStringLiteral("Ошибка создания архива ") + FFileName + QStringLiteral(": ") + text);
    }
    for (const Entry& e : st.entries) {
        const QByteArray name = storedName(e.name);
        zip_int64_t index;
        if (e.path.isEmpty()) {
            index = zip_dir_add(za, name.constData(), ZIP_FL_ENC_CP437);
        } else {
            zip_source_t* src = zip_source_file(za, QFile::encodeName(e.path).constData(), 0, -1);
            if (!src) {
                zip_error_t* err = zip_get_error(za);
                const QString text = QString::fromLocal8Bit(zip_error_strerror(err));
                zip_discard(za);
                throw rtl::Exception(e.path + QStringLiteral(": ") + text);
            }
            index = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_CP437 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(src);
            else
                zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
        }
        if (index < 0) {
            const QString text = QString::fromLocal8Bit(zip_error_strerror(zip_get_error(za)));
            zip_discard(za);
            throw rtl::Exception(e.name + QStringLiteral(": ") + text);
        }
    }
    zip_register_progress_callback_with_state(za, 0.001, onProgress, nullptr, &st);
    zip_register_cancel_callback_with_state(za, onCancel, nullptr, &st);
    const int closed = zip_close(za);
    bool failed = false;
    QString failure;
    if (closed != 0) {
        zip_error_t* err = zip_get_error(za);
        if (zip_error_code_zip(err) != ZIP_ER_CANCELLED) {
            failed = true;
            failure = QString::fromLocal8Bit(zip_error_strerror(err));
        }
        zip_discard(za);
    }
    if (!failed && closed == 0) {
        // The end of the last file and of the run.
        if (!st.entries.empty()) onProgress(nullptr, 1.0, &st);
    }
    if (!ButtonCancel->isEnabled()) st.cancel = true;
    // Decision: a stopped run leaves no archive of its own behind, but an
    // archive that existed before the run is kept. A run stopped inside the
    // archiver wrote nothing (libzip works on a temporary copy), so the older
    // archive is still whole; deleting it would lose data the run never
    // touched. Stopped after the archive was written, the new archive goes.
    if (st.cancel && closed == 0) QFile::remove(FFileName);
    if (failed)
        throw rtl::Exception(QStringLiteral("Ошибка создания архива ") + FFileName + QStringLiteral(": ") + failure);
    hide();
    return !st.cancel;
}

} // namespace zembo

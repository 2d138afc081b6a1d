/*
 * Runs batch changes over the .cfg files found from a folder and provides the dialog that starts
 * them. Both operations, saving defaults and applying a change script, go through one routine that
 * loads, checks, changes and saves file by file. It reports text lines through a callback and
 * counters through the returned result. The dialog's two batch buttons read the folder and script
 * fields, then route the callback into the log pane. Both stay disabled while a batch runs.
 */
#include "Form_ConfigEditorDeveloper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "ConfigErrors.h"
#include "ConfigSupport.h"
#include "ExchConfigClasses.h"
#include "SysUtilsEx.h"
#include "uikit/Dialogs.h"

namespace dorvex {

namespace {

const char kUnit[] = "Form_ConfigEditorDeveloper";
const char kClass[] = "TConfigEditorDeveloperForm";

enum class TBatchOp { Defaults, Script };

// Shared body of both batch operations; the handler name is used only when an exception is
// reported. Files are handled one at a time, so an exception ends the batch but leaves the files
// already saved as they are. With five files, one in merge conflict, one of a newer version and
// one left unchanged by the operation, the result is Found 5, Skipped 2, Rewritten 2.
TBatchResult RunBatch(const char* handler, const QString& folderText, TBatchOp op, const QString& scriptFile,
                      const TBatchLog& log) {
    TBatchResult result;
    auto say = [&](const QString& line) {
        // The callback may be empty; the batch then runs silently.
        if (log) log(line);
    };
    // Trimming comes first so that a folder of blanks counts as not given.
    const QString folder = NormalizeSeparators(folderText.trimmed());
    try {
        if (folder.isEmpty()) {
            say(QStringLiteral("Не указан каталог конфигурационных файлов."));
            say(QStringLiteral("Операция завершена."));
            return result;
        }
        // Checked before the search, so a wrong script path ends the batch with no configuration
        // touched. The defaults operation passes an empty path and bypasses this test.
        if (op == TBatchOp::Script && !QFileInfo(scriptFile).isFile()) {
            say(QStringLiteral("Файл скрипта \"%1\" не найден.").arg(scriptFile));
            say(QStringLiteral("Операция завершена."));
            return result;
        }
        say(QStringLiteral("Поиск файлов..."));
        QStringList files;
        const QString dir = CheckEndSlashToString(folder);
        ScanFiles(dir, dir, files, QStringLiteral("*.cfg"));
        result.Found = static_cast<int>(files.size());
        say(QStringLiteral("Изменение cfg файлов..."));
        for (const QString& file : files) {
            // Must precede the strict load: a file with merge conflicts is logged and counted as
            // skipped instead of being parsed.
            if (FileCfgIsGitConflict(file, nullptr, nullptr, true) != 0) {
                say(QStringLiteral("Пропущен файл с конфликтом слияния: \"%1\".").arg(file));
                ++result.Skipped;
                continue;
            }
            // A fresh object per file, so nothing loaded from one configuration carries over to
            // the next.
            TConfig config;
            config.LoadFromFile(file, TCfgLoadMode::Strict);
            // The version is known only after loading. A newer file is left alone before either
            // operation can alter it.
            if (config.CompareConfigVersion() > 0) {
                say(QStringLiteral("Пропущен файл конфигурации более новой версии \"%1\": \"%2\".")
                        .arg(config.Version(), file));
                ++result.Skipped;
                continue;
            }
            if (op == TBatchOp::Defaults) {
                config.DefaultValuesSave();
            } else {
                // Names the script could not match are only logged; they neither stop the batch
                // nor prevent the file from being saved.
                QStringList unmatched;
                config.RunScript(scriptFile, &unmatched);
                for (const QString& name : unmatched)
                    say(QStringLiteral("Параметр \"%1\" не найден в файле \"%2\".").arg(name, file));
            }
            // An unchanged file is not written and counts as neither skipped nor rewritten.
            if (!config.IsChanges()) continue;
            config.SaveToFile(file);
            ++result.Rewritten;
            say(QStringLiteral("Обновлен файл конфигурации: \"%1\".").arg(file));
        }
        // Set only after the loop has run to its end, also when no files were found. The early
        // returns for a missing folder or script leave it unset.
        result.Done = true;
        say(QStringLiteral("Операция завершена."));
    } catch (...) {
        // The closing line is logged on failure as well, so callers must judge success by Done and
        // not by the log text.
        say(QStringLiteral("Операция завершена."));
        rtl::RaiseMethod(kUnit, kClass, handler);
    }
    return result;
}

} // namespace

// The name is appended without a separator of its own, so the folder has to get its end slash
// first.
QString DefaultChangeScriptFile(const QString& folder) {
    return CheckEndSlashToString(NormalizeSeparators(folder)) + QStringLiteral("изменение_конфигов.script");
}

TBatchResult BatchSetDefaults(const QString& folder, const TBatchLog& log) {
    return RunBatch("bbSetDefaultClick", folder, TBatchOp::Defaults, QString(), log);
}

TBatchResult BatchRunChangeScript(const QString& folder, const QString& scriptFile, const TBatchLog& log) {
    return RunBatch("bbCfgScriptRunClick", folder, TBatchOp::Script, NormalizeSeparators(scriptFile.trimmed()), log);
}

// ---------------------------------------------------------------- window

TConfigEditorDeveloperForm::TConfigEditorDeveloperForm(QWidget* parent) : QDialog(parent) {
    rtl::RunMethod(kUnit, kClass, "FormCreate", [&] {
        setWindowTitle(QStringLiteral("Дополнительные операции с конфигурационными файлами"));
        resize(640, 420);
        auto* grid = new QGridLayout;
        edDir = new QLineEdit(this);
        bbGetDir = new QPushButton(QStringLiteral("..."), this);
        edFileScript = new QLineEdit(this);
        bbFileScript = new QPushButton(QStringLiteral("..."), this);
        for (QPushButton* b : {bbGetDir, bbFileScript}) {
            b->setFixedWidth(28);
            // Push buttons in a QDialog are auto-default unless told otherwise; without this,
            // Enter in a path field could press one of them.
            b->setAutoDefault(false);
        }
        bbSetDefault = new QPushButton(QStringLiteral("Сохранить во всех cfg \"По умолчанию\""), this);
        bbSetDefault->setToolTip(QStringLiteral("\r\n  Сохранить во всех конфигах настройки по умолчанию  \r\n"));
        bbCfgScriptRun = new QPushButton(QStringLiteral("Выполнить скрипт изменения конфигов в каталоге"), this);
        for (QPushButton* b : {bbSetDefault, bbCfgScriptRun}) b->setAutoDefault(false);
        grid->addWidget(new QLabel(QStringLiteral("Каталог: "), this), 0, 0);
        grid->addWidget(edDir, 0, 1);
        grid->addWidget(bbGetDir, 0, 2);
        grid->addWidget(bbSetDefault, 1, 1, Qt::AlignLeft);
        grid->addWidget(new QLabel(QStringLiteral("Скрипт: "), this), 2, 0);
        grid->addWidget(edFileScript, 2, 1);
        grid->addWidget(bbFileScript, 2, 2);
        grid->addWidget(bbCfgScriptRun, 3, 1, Qt::AlignLeft);
        mmLog = new QPlainTextEdit(this);
        mmLog->setReadOnly(true);
        mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Courier New is tried first, with the system's fixed-width font as the fallback.
        mono.setFamilies({QStringLiteral("Courier New"), mono.family()});
        mmLog->setFont(mono);
        QPalette pal = mmLog->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::ToolTipBase));
        pal.setColor(QPalette::Text, pal.color(QPalette::ToolTipText));
        // The palette above is a copy, so the tooltip colours reach the log only through this
        // call.
        mmLog->setPalette(pal);
        auto* lay = new QVBoxLayout(this);
        lay->addLayout(grid);
        lay->addWidget(mmLog, 1);

        connect(bbGetDir, &QPushButton::clicked, this, [this] {
            rtl::RunMethod(kUnit, kClass, "bbGetDirClick", [&] {
                QString folder = GetDir();
                if (uikit::dialogs().chooseFolder(this, QStringLiteral("Список папок для выбора"), folder))
                    edDir->setText(folder);
            });
        });
        connect(bbFileScript, &QPushButton::clicked, this, [this] {
            rtl::RunMethod(kUnit, kClass, "bbFileScriptClick", [&] {
                // The file dialog opens in the directory of the script now entered.
                const QFileInfo now(edFileScript->text().trimmed());
                const QString chosen = uikit::dialogs().openFileName(
                    this, QStringLiteral("Выбор файла скрипта изменения конфига"), now.absolutePath(), QString());
                // An empty choice keeps the current path.
                if (!chosen.isEmpty()) edFileScript->setText(chosen);
            });
        });
        connect(bbSetDefault, &QPushButton::clicked, this, [this] { SetDefaultClick(); });
        connect(bbCfgScriptRun, &QPushButton::clicked, this, [this] { CfgScriptRunClick(); });
        // Comes last because SetDir writes to both edit fields, which must exist by then.
        SetDir(QCoreApplication::applicationDirPath());
    });
}

// Resets the script path along with the folder. Browsing for a folder or typing one changes only
// the folder field, so a script chosen earlier stays.
void TConfigEditorDeveloperForm::SetDir(const QString& folder) {
    edDir->setText(CheckEndSlashToString(folder));
    edFileScript->setText(edDir->text() + QStringLiteral("изменение_конфигов.script"));
}

QString TConfigEditorDeveloperForm::GetDir() const { return edDir->text().trimmed(); }

bool TConfigEditorDeveloperForm::Execute() { return uikit::dialogs().execDialog(*this) == QDialog::Accepted; }

// Runs the batch synchronously with both start buttons disabled and the previous log cleared. The
// buttons are enabled again on either way out, and an exception is passed on to the caller.
void TConfigEditorDeveloperForm::run(const std::function<void(const TBatchLog&)>& body) {
    bbSetDefault->setEnabled(false);
    bbCfgScriptRun->setEnabled(false);
    mmLog->clear();
    const TBatchLog log = [this](const QString& line) { mmLog->appendPlainText(line); };
    try {
        body(log);
    } catch (...) {
        bbSetDefault->setEnabled(true);
        bbCfgScriptRun->setEnabled(true);
        throw;
    }
    bbSetDefault->setEnabled(true);
    bbCfgScriptRun->setEnabled(true);
}

void TConfigEditorDeveloperForm::SetDefaultClick() {
    // The returned counters are dropped here; the user sees the outcome only in the log.
    run([this](const TBatchLog& log) { BatchSetDefaults(GetDir(), log); });
}

void TConfigEditorDeveloperForm::CfgScriptRunClick() {
    run([this](const TBatchLog& log) { BatchRunChangeScript(GetDir(), edFileScript->text().trimmed(), log); });
}

} // namespace dorvex

#include "Form_ConfigEditorDeveloper.h"

#include <QFileInfo>
#include <QStringList>

#include "ConfigErrors.h"
#include "ConfigSupport.h"
#include "ExchConfigClasses.h"
#include "SysUtilsEx.h"

namespace dorvex {

namespace {

const char kUnit[] = "Form_ConfigEditorDeveloper";
const char kClass[] = "TConfigEditorDeveloperForm";

enum class TBatchOp { Defaults, Script };

TBatchResult RunBatch(const char* handler, const QString& folderText, TBatchOp op, const QString& scriptFile,
                      const TBatchLog& log) {
    TBatchResult result;
    auto say = [&](const QString& line) {
        if (log) log(line);
    };
    const QString folder = NormalizeSeparators(folderText.trimmed());
    try {
        if (folder.isEmpty()) {
            say(QStringLiteral("Не указан каталог конфигурационных файлов."));
            say(QStringLiteral("Операция завершена."));
            return result;
        }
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
            if (FileCfgIsGitConflict(file, nullptr, nullptr, true) != 0) {
                say(QStringLiteral("Пропущен файл с конфликтом слияния: \"%1\".").arg(file));
                ++result.Skipped;
                continue;
            }
            TConfig config;
            config.LoadFromFile(file, TCfgLoadMode::Strict);
            if (config.CompareConfigVersion() > 0) {
                say(QStringLiteral("Пропущен файл конфигурации более новой версии \"%1\": \"%2\".")
                        .arg(config.Version(), file));
                ++result.Skipped;
                continue;
            }
            if (op == TBatchOp::Defaults)
                config.DefaultValuesSave();
            else
                config.RunScript(scriptFile);
            if (!config.IsChanges()) continue;
            config.SaveToFile(file);
            ++result.Rewritten;
            say(QStringLiteral("Обновлен файл конфигурации: \"%1\".").arg(file));
        }
        result.Done = true;
        say(QStringLiteral("Операция завершена."));
    } catch (...) {
        say(QStringLiteral("Операция завершена."));
        rtl::RaiseMethod(kUnit, kClass, handler);
    }
    return result;
}

} // namespace

QString DefaultChangeScriptFile(const QString& folder) {
    return CheckEndSlashToString(NormalizeSeparators(folder)) + QStringLiteral("изменение_конфигов.script");
}

TBatchResult BatchSetDefaults(const QString& folder, const TBatchLog& log) {
    return RunBatch("bbSetDefaultClick", folder, TBatchOp::Defaults, QString(), log);
}

TBatchResult BatchRunChangeScript(const QString& folder, const QString& scriptFile, const TBatchLog& log) {
    return RunBatch("bbCfgScriptRunClick", folder, TBatchOp::Script, NormalizeSeparators(scriptFile.trimmed()), log);
}

} // namespace dorvex

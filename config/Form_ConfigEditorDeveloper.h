#pragma once
// Batch operations over every .cfg file of a folder tree: store every value
// as its default, or run a change script. The window calls these; they run
// without one as well.
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dorvex {

using TBatchLog = std::function<void(const QString& line)>;

struct TBatchResult {
    int Found = 0;     // .cfg files found
    int Rewritten = 0; // files written back
    int Skipped = 0;   // files left alone because of merge conflicts or a newer format
    bool Done = false; // the run reached its end (false: refused before it began)
};

// The default script file of a folder: folder + "изменение_конфигов.script".
QString DefaultChangeScriptFile(const QString& folder);

// Both runs log their progress, skip (and log) files with merge-conflict
// markers or of a newer format, write only files whose content changed,
// refuse an empty folder field, and end with "Операция завершена.".
// A file that cannot be read or written ends the run with the model's
// message under the handler's location header.
TBatchResult BatchSetDefaults(const QString& folder, const TBatchLog& log);
TBatchResult BatchRunChangeScript(const QString& folder, const QString& scriptFile, const TBatchLog& log);

// The batch window over a folder: the folder and script fields with their
// choosers, the two runs and their log.
class TConfigEditorDeveloperForm : public QDialog {
    Q_OBJECT
public:
    explicit TConfigEditorDeveloperForm(QWidget* parent = nullptr);

    // The folder field (with a trailing delimiter) and the default script file of it.
    void SetDir(const QString& folder);
    QString GetDir() const;
    // Modal run; true only for OK, which no control of the window gives.
    bool Execute();

    QLineEdit *edDir, *edFileScript;
    QPushButton *bbGetDir, *bbFileScript, *bbSetDefault, *bbCfgScriptRun;
    QPlainTextEdit* mmLog;

    void SetDefaultClick();
    void CfgScriptRunClick();

private:
    void run(const std::function<void(const TBatchLog&)>& body);
};

} // namespace dorvex

#pragma once
// The debugger's side windows of the script IDE: the watch list, the
// evaluate dialog, the call-stack window and the error window. The tabbed ones
// dock into the IDE's bottom panel, one tab each, and leave it when closed.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QToolButton;
class QTreeWidget;

namespace brisca {

// The value of an expression in the context of the loaded or paused script,
// as text; the engine's message when it cannot be evaluated.
QString ValueText(const QString& expression);

// A side window docked into the IDE's bottom panel under a tab.
class TDockedWindow : public QWidget {
    Q_OBJECT
public:
    TDockedWindow(const QString& title, QWidget* owner);
    ~TDockedWindow() override;
    // Selects this window's tab and shows it.
    void ShowDocked();
    // Closes and destroys the window (its tab goes; the panel hides with the last one).
    void CloseDocked();
};

class TFmWatch : public TDockedWindow {
    Q_OBJECT
    // the width of the "Watch Name" column, kept in the registry
    Q_PROPERTY(int NameWidth READ nameWidth WRITE setNameWidth)
public:
    explicit TFmWatch(QWidget* owner);
    ~TFmWatch() override;
    QTreeWidget* ListView = nullptr;
    void WatchAdd(const QString& expression);
    void WatchEvaluate();
    int nameWidth() const;
    void setNameWidth(int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TFmStack : public TDockedWindow {
    Q_OBJECT
public:
    explicit TFmStack(QWidget* owner);
    ~TFmStack() override;
    QTreeWidget* Stack = nullptr;
    // Reads a ScriptStack document: the root's child elements, first attribute
    // the source position, second the unit. False when the file cannot be read.
    bool LoadXmlStack(const QString& fileName);

private:
    void StackSelectItem();
};

class TFmError : public TDockedWindow {
    Q_OBJECT
public:
    explicit TFmError(QWidget* owner);
    ~TFmError() override;
    QPlainTextEdit* Memo = nullptr;
};

class TFmEvaluate : public QDialog {
    Q_OBJECT
public:
    explicit TFmEvaluate(QWidget* owner);
    ~TFmEvaluate() override;
    QComboBox* ComboBox = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QToolButton* SpeedButtonEvaluate = nullptr;
    QToolButton* SpeedButtonModify = nullptr;
    QToolButton* SpeedButtonWatch = nullptr;
    void Evaluate();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The object tree: the names the interpreter knows (its script and, through
// its parents, the global unit with the client's script API) under the nodes
// "Classes", "Functions" (by category), "Types" and "Variables". It docks into
// the IDE's left panel.
class TFmTree : public QWidget {
    Q_OBJECT
public:
    explicit TFmTree(QWidget* owner);
    ~TFmTree() override;
    QTreeWidget* fsTree = nullptr;
    // Rebuilds the tree from the interpreter.
    void Fill();
};

extern QPointer<TFmWatch> FmWatch;
extern QPointer<TFmStack> FmStack;
extern QPointer<TFmError> FmError;
extern QPointer<TFmEvaluate> FmEvaluate;
extern QPointer<TFmTree> FmTree;

} // namespace brisca

/*
 * Builds the debugger's side windows of the script IDE: watched expressions, the call stack, error
 * text, a tree of what the interpreter knows, and a dialog evaluating one expression. Each window
 * puts itself in a global guarded pointer while it is constructed, and the others find it or
 * create it through that pointer. Expressions typed in the dialog or held by the watch list go to
 * the interpreter through fsScriptEvaluate, and a failure comes back as text in place of the
 * value. The docked windows attach to the IDE window when built and detach when destroyed, and
 * they check that it exists before each use.
 */
#include "scripthost/Fm_Debug.h"
#include "rtl/FileWrite.h"

#include "scripthost/Fm_Compiler.h"
#include "scripthost/Fm_CompilerIde.h"
#include "scripthost/Fm_Editor.h"

#include "rtl/Exception.h"
#include "rtl/Variant.h"
#include "script/fsScript.h"
#include "uikit/PropStorage.h"

#include <Qsci/qsciscintilla.h>

#include <QComboBox>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QXmlStreamReader>

namespace brisca {

// Set by the constructors, so a bare "new TFmWatch(FmCompiler)" is enough to make FmWatch usable
// on the next line. QPointer falls back to null when the window is destroyed, which is what the
// "create if absent" tests rely on.
QPointer<TFmWatch> FmWatch;
QPointer<TFmStack> FmStack;
QPointer<TFmError> FmError;
QPointer<TFmEvaluate> FmEvaluate;
QPointer<TFmTree> FmTree;

// Never lets an evaluation error out: the exception's text is returned as if it were the value, so
// one bad watch cannot stop the others from being refreshed.
QString ValueText(const QString& expression) {
    try {
        return rtl::VarToStr(fsScriptEvaluate(expression));
    } catch (...) { return rtl::CurrentExceptionText(); }
}

namespace {
// The stored properties of a side window, in its own section beside the IDE's.
void keepProps(QWidget* w, const QStringList& props, bool save) {
    uikit::TPropStorageEh storage(w);
    // The section is the object name, so a window has to call setObjectName before its first
    // keepProps, and renaming the object loses its stored settings.
    storage.Section = w->objectName();
    storage.StoredProps = props;
    if (save)
        storage.SaveProperties();
    else
        storage.LoadProperties();
}
const QStringList kWatchProps = {QStringLiteral("<P>.NameWidth")};
const QStringList kEvaluateProps = {QStringLiteral("<P>.Left"),        QStringLiteral("<P>.Top"),
                                    QStringLiteral("<P>.Width"),       QStringLiteral("<P>.Height"),
                                    QStringLiteral("<P>.WindowState"), QStringLiteral("<P>.PixelsPerInch")};

// Also gives the parent its only layout, so it can be used once per window. Rows are selected
// whole and cannot be edited in place.
QTreeWidget* makeList(QWidget* parent, const QStringList& columns) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setHeaderLabels(columns);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAllColumnsShowFocus(true);
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    return list;
}
} // namespace

// The owner argument is ignored: the widget starts without a parent and DockSide finds it a place.
// This runs before the derived constructor's body, so the window has no object name or contents
// yet when it is docked.
TDockedWindow::TDockedWindow(const QString& title, QWidget*) : QWidget(nullptr) {
    setWindowTitle(title);
    if (FmCompiler) FmCompiler->DockSide(this, title);
}

// By now the derived part is already gone, so UndockSide may treat the window only as a plain
// docked widget. Without an IDE window there is nothing to detach from.
TDockedWindow::~TDockedWindow() {
    if (FmCompiler) FmCompiler->UndockSide(this);
}

void TDockedWindow::ShowDocked() {
    show();
    if (FmCompiler) FmCompiler->SelectSide(this);
}

// The window must have been created with new, and the caller must not touch it after this call.
// Detaching from the IDE happens in the destructor.
void TDockedWindow::CloseDocked() { delete this; }

// ---------------------------------------------------------------- watches

TFmWatch::TFmWatch(QWidget* owner) : TDockedWindow(QStringLiteral("Watch List"), owner) {
    setObjectName(QStringLiteral("FmWatch"));
    FmWatch = this;
    ListView = makeList(this, {QStringLiteral("Watch Name"), QStringLiteral("Value")});
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setColumnWidth(0, 100);
    // Read after the list is built, because setNameWidth works on the list's first column.
    keepProps(this, kWatchProps, false);
    ListView->installEventFilter(this);
    connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        if (!FmEvaluate) new TFmEvaluate(FmCompiler);
        // The text is set before exec, since showing the dialog evaluates whatever the box holds
        // when a script is running.
        FmEvaluate->ComboBox->setEditText(item->text(0));
        FmEvaluate->SpeedButtonModify->setEnabled(true);
        FmEvaluate->exec();
    });
}

// Saved here rather than in a base destructor because the list, a child widget, is still alive at
// this point and its column width can be read.
TFmWatch::~TFmWatch() { keepProps(this, kWatchProps, true); }

int TFmWatch::nameWidth() const { return ListView->columnWidth(0); }
// The lower bound keeps the column visible and draggable: a stored width of 5 becomes 20.
void TFmWatch::setNameWidth(int width) { ListView->setColumnWidth(0, std::max(20, width)); }

// An expression already listed is not added twice, nor is its value refreshed. The comparison is
// exact, so "x" and "X" get a row each.
void TFmWatch::WatchAdd(const QString& expression) {
    for (int i = 0; i < ListView->topLevelItemCount(); ++i)
        if (ListView->topLevelItem(i)->text(0) == expression) return;
    // Only the first line of the value fits a row: a result of "a", line feed, "b" is shown as
    // "a".
    auto* item = new QTreeWidgetItem(ListView, {expression, ValueText(expression).section(u'\n', 0, 0)});
    ListView->setCurrentItem(item);
}

void TFmWatch::WatchEvaluate() {
    for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView->topLevelItem(i);
        item->setText(1, ValueText(item->text(0)).section(u'\n', 0, 0));
    }
}

// Returning true swallows the key; returning false lets the list handle it, for instance for plain
// arrow movement.
bool TFmWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched != ListView || event->type() != QEvent::KeyPress) return TDockedWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QTreeWidgetItem* item = ListView->currentItem();
    if (!item) return false;
    const int row = ListView->indexOfTopLevelItem(item);
    if (key->key() == Qt::Key_Delete) {
        delete item;
        if (ListView->topLevelItemCount() == 0) {
            if (FmCompiler && FmCompiler->GetEditor()) FmCompiler->GetEditor()->setFocus();
            // Removing the last watch closes the window. Deletion is deferred because the list, a
            // child of this window, is still in the middle of delivering this key event.
            deleteLater();
        }
        return true;
    }
    // Ctrl+Up and Ctrl+Down trade the expression with the neighbouring row. Only the names are
    // swapped and the values are then computed anew. With 3 rows, Ctrl+Down on row 2 gives other =
    // 3, which is out of range, so the key is swallowed and nothing changes.
    if (key->modifiers() == Qt::ControlModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        const int other = key->key() == Qt::Key_Up ? row - 1 : row + 1;
        if (other < 0 || other >= ListView->topLevelItemCount()) return true;
        QTreeWidgetItem* o = ListView->topLevelItem(other);
        const QString t = item->text(0);
        item->setText(0, o->text(0));
        o->setText(0, t);
        WatchEvaluate();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- call stack

TFmStack::TFmStack(QWidget* owner) : TDockedWindow(QStringLiteral("Stack"), owner) {
    setObjectName(QStringLiteral("FmStack"));
    FmStack = this;
    Stack = makeList(this, {QStringLiteral("Line"), QStringLiteral("Module")});
    Stack->setObjectName(QStringLiteral("Stack"));
    Stack->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Also fires while the list is being cleared or filled; StackSelectItem filters out those
    // cases by testing the item and the focus.
    connect(Stack, &QTreeWidget::currentItemChanged, this, [this] { StackSelectItem(); });
}

TFmStack::~TFmStack() = default;

// Attributes are taken by position, not by name: the first is the position in the script, the
// second the module's file, cut to its base name, so "C:/work/Main.pas" becomes "Main". A missing
// attribute leaves its cell empty. If the file cannot be opened the old rows stay; if the XML
// breaks off midway, the result is false but the rows read so far are kept.
bool TFmStack::LoadXmlStack(const QString& fileName) {
    rtl::TReadFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) return false;
    Stack->clear();
    QXmlStreamReader xml(&f);
    int depth = 0;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            // The root element is depth 1, so its direct children become rows and anything nested
            // deeper is skipped. The decrement at each end element keeps siblings at depth 2.
            if (++depth == 2) {
                const QXmlStreamAttributes a = xml.attributes();
                const QString pos = a.size() > 0 ? a[0].value().toString() : QString();
                const QString unit = a.size() > 1 ? QFileInfo(a[1].value().toString()).completeBaseName() : QString();
                new QTreeWidgetItem(Stack, {pos, unit});
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (Stack->topLevelItemCount() > 0) {
        QTreeWidgetItem* last = Stack->topLevelItem(Stack->topLevelItemCount() - 1);
        Stack->setCurrentItem(last);
        Stack->scrollToItem(last);
    }
    return !xml.hasError();
}

// Jumps to the source only when the user moves through the list, hence the focus test, and not
// while a script runs. The page is found by comparing its caption with the module name regardless
// of case; the first match wins, and without an open page of that name nothing happens.
void TFmStack::StackSelectItem() {
    QTreeWidgetItem* item = Stack->currentItem();
    if (!item || !FmCompiler || !Stack->hasFocus() || fsScript()->Running()) return;
    for (int i = 0; i < FmCompiler->EditorCount(); ++i) {
        TFmEditor* p = FmCompiler->GetFmEditors(i);
        if (p->Caption().toUpper() != item->text(1).toUpper()) continue;
        if (FmCompiler->GetFmEditor() != p) FmCompiler->PageControl->setCurrentIndex(i);
        p->GotoLineCentred(fs::fsPosToPoint(item->text(0)).y());
        p->Repaint();
        break;
    }
}

// ---------------------------------------------------------------- errors

TFmError::TFmError(QWidget* owner) : TDockedWindow(QStringLiteral("Errors"), owner) {
    setObjectName(QStringLiteral("FmError"));
    FmError = this;
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    // Errors appear in the same font as the source, when an editor is there to take it from.
    if (FmCompiler && FmCompiler->GetEditor()) Memo->setFont(FmCompiler->GetEditor()->font());
    QPalette pal = Memo->palette();
    pal.setColor(QPalette::Text, QColor(128, 0, 0));
    Memo->setPalette(pal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo);
}

TFmError::~TFmError() = default;

// ---------------------------------------------------------------- object tree

TFmTree::TFmTree(QWidget*) {
    setObjectName(QStringLiteral("FmTree"));
    FmTree = this;
    fsTree = new QTreeWidget(this);
    fsTree->setObjectName(QStringLiteral("fsTree"));
    fsTree->setHeaderHidden(true);
    fsTree->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fsTree);
    if (FmCompiler) FmCompiler->DockTree(this);
    Fill();
}

TFmTree::~TFmTree() {
    if (FmCompiler) FmCompiler->UndockTree(this);
}

// Rebuilds the whole tree from the interpreter's current items, so it can be called again after
// they change.
void TFmTree::Fill() {
    fsTree->clear();
    auto* classes = new QTreeWidgetItem(fsTree, {QStringLiteral("Classes")});
    auto* functions = new QTreeWidgetItem(fsTree, {QStringLiteral("Functions")});
    auto* types = new QTreeWidgetItem(fsTree, {QStringLiteral("Types")});
    auto* variables = new QTreeWidgetItem(fsTree, {QStringLiteral("Variables")});
    QHash<QString, QTreeWidgetItem*> categories;
    fsScript()->EnumerateItems(
        [&](const fs::TfsItemInfo& item) {
            switch (item.kind) {
            case fs::TfsItemInfo::Class:
                new QTreeWidgetItem(classes, {item.Name});
                break;
            case fs::TfsItemInfo::Function: {
                const QString category = item.Category.isEmpty() ? QStringLiteral("Other") : item.Category;
                // A reference into the hash: a category seen for the first time yields a null
                // pointer, and assigning node stores the new branch for later functions. Two
                // functions of category "Math" thus share one branch, and one without a category
                // goes under "Other".
                QTreeWidgetItem*& node = categories[category];
                if (!node) node = new QTreeWidgetItem(functions, {category});
                new QTreeWidgetItem(node, {item.Declaration.isEmpty() ? item.Name : item.Declaration});
                break;
            }
            case fs::TfsItemInfo::Type:
                new QTreeWidgetItem(types, {item.Name});
                break;
            default: // variables, constants and named objects
                // A declared item reads as name and declaration, for example "Count: Integer";
                // without a declaration only the name is shown.
                new QTreeWidgetItem(
                    variables,
                    {item.Declaration.isEmpty() ? item.Name : item.Name + QStringLiteral(": ") + item.Declaration});
                break;
            }
        },
        true);
    for (QTreeWidgetItem* top : {classes, functions, types, variables}) {
        // Sorted after filling, since items arrive in the interpreter's order.
        top->sortChildren(0, Qt::AscendingOrder);
        top->setExpanded(true);
    }
}

// ---------------------------------------------------------------- evaluate

TFmEvaluate::TFmEvaluate(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("FmEvaluate"));
    FmEvaluate = this;
    resize(393, 249);
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const QString& text) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setAutoRaise(true);
        buttons->addWidget(b);
        return b;
    };
    SpeedButtonEvaluate = button(QStringLiteral("E&valuate"));
    SpeedButtonModify = button(QStringLiteral("&Modify"));
    SpeedButtonWatch = button(QStringLiteral("&Watch"));
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(QStringLiteral("Expression:"), this));
    ComboBox = new QComboBox(this);
    ComboBox->setEditable(true);
    // The box does not add entries by itself; Evaluate decides what enters the history.
    ComboBox->setInsertPolicy(QComboBox::NoInsert);
    layout->addWidget(ComboBox);
    layout->addWidget(new QLabel(QStringLiteral("Result:"), this));
    Memo = new QPlainTextEdit(this);
    Memo->setReadOnly(true);
    QFont mono(QStringLiteral("Lucida Console"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    Memo->setFont(mono);
    layout->addWidget(Memo, 1);
    ComboBox->lineEdit()->installEventFilter(this);
    connect(SpeedButtonEvaluate, &QToolButton::clicked, this, &TFmEvaluate::Evaluate);
    connect(ComboBox, &QComboBox::activated, this, [this] { Evaluate(); });
    connect(SpeedButtonWatch, &QToolButton::clicked, this, [this] {
        if (!FmWatch) new TFmWatch(FmCompiler);
        FmWatch->ShowDocked();
        FmWatch->WatchAdd(ComboBox->currentText().trimmed());
    });
    // Replaces the expression of the watch list's current row with the text of the box, then
    // refreshes all values. Without a watch window or a current row it does nothing.
    connect(SpeedButtonModify, &QToolButton::clicked, this, [this] {
        if (!FmWatch || !FmWatch->ListView->currentItem()) return;
        FmWatch->ListView->currentItem()->setText(0, ComboBox->currentText());
        FmWatch->WatchEvaluate();
    });
    // Read last, so that a stored size replaces the default one given above.
    keepProps(this, kEvaluateProps, false);
}

TFmEvaluate::~TFmEvaluate() { keepProps(this, kEvaluateProps, true); }

// Puts the expression at the top of the history only if it evaluated to a non-empty text and is
// not there yet. An expression that raises an error shows the error in the memo and stays out of
// the history.
void TFmEvaluate::Evaluate() {
    const QString expression = ComboBox->currentText();
    try {
        const QString value = rtl::VarToStr(fsScriptEvaluate(expression));
        Memo->setPlainText(value);
        if (!value.isEmpty() && ComboBox->findText(expression) < 0) ComboBox->insertItem(0, expression);
        ComboBox->setEditText(expression);
    } catch (...) { Memo->setPlainText(rtl::CurrentExceptionText()); }
}

void TFmEvaluate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a running script the dialog still opens, but the title says so, the Evaluate button
    // is disabled and nothing is computed.
    const bool running = fsScript()->Running();
    setWindowTitle(running ? QStringLiteral("Evaluate/Modify") : QStringLiteral("Evaluate/Modify - <No Process>"));
    SpeedButtonEvaluate->setEnabled(running);
    if (running) Evaluate();
}

bool TFmEvaluate::eventFilter(QObject* watched, QEvent* event) {
    // Delete on a text of the history takes that entry out; the key then edits the text as usual
    if (watched == ComboBox->lineEdit() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        const QString text = ComboBox->currentText();
        const int at = ComboBox->findText(text);
        if (at >= 0) {
            ComboBox->removeItem(at);
            // Removing an entry can change the text in the box, so it is put back before the key
            // reaches the line edit.
            ComboBox->setEditText(text);
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFmEvaluate::keyPressEvent(QKeyEvent* event) {
    // Enter evaluates while a script runs and is swallowed otherwise, so QDialog never gets to
    // treat it as a press of a default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (fsScript()->Running()) Evaluate();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace brisca

/*
 * Lets the user pick a configuration folder, either from a remembered history or from the file
 * system, and keeps that history in the registry, split into named branches. The store part maps
 * registry keys to branch and folder lists, the tree part folds flat paths into nested nodes, and
 * the window edits an in-memory copy of the current branch's list. Dialog passes the current
 * folder in, Execute reloads everything through Prepare, and a choice handler leaves the result in
 * FCurrentDir and closes the window. List edits reach the registry only through DoHistorySave;
 * reloading or switching the branch drops unsaved ones.
 */
#include "exchange/shell/Form_ChangeDir.h"

#include "exchange/shell/Fm_QimExchange.h"
#include "exchange/shell/Form_ChangeDirBranchName.h"
#include "exchange/shell/Form_ChoiseDirBranchName.h"
#include "registry/Registry.h"
#include "rtl/Exception.h"
#include "rtl/Paths.h"
#include "support/Un_Custom.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "uikit/FormPlacement.h"
#include "uikit/PropStorage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace qimexch {

namespace {
const QString kUnit = QStringLiteral("Form_ChangeDir");
const QString kClass = QStringLiteral("TChangeDirForm");
// Called from the catch (...) blocks below, so an exception is in flight when it runs. Being
// noreturn, it lets functions with a result end in the catch block without a return statement.
[[noreturn]] void raiseHere(const char* method) { rtl::RaiseMethod(kUnit, kClass, QString::fromLatin1(method)); }

// The leading backslash makes the key absolute. The history keys, the branch key and the old
// history key are built on this, so changing it moves the whole store.
QString root() { return QStringLiteral("\\") + zembo::GetDefaultRegPath(false); }

// "\n  line one  \n  line two  \n": each line indented, framed by line breaks.
QString hint(std::initializer_list<const char16_t*> lines) {
    QString h = QStringLiteral("\n");
    for (const char16_t* l : lines) h += QStringLiteral("  ") + QString::fromUtf16(l) + QStringLiteral("  \n");
    return h;
}

// History entries are compared without regard to letter case, while sameFolder respects it.
// "/Cfg/" and "/cfg/" are therefore one history entry but two different folders when the current
// folder is looked for.
bool containsCi(const QStringList& list, const QString& s) { return list.contains(s, Qt::CaseInsensitive); }
qsizetype indexOfCi(const QStringList& list, const QString& s) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].compare(s, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Folders compare with their separators normalised and without a closing separator, so
// that "/cfg" and "/cfg/" are one folder; letter case counts.
bool sameFolder(const QString& a, const QString& b) {
    // An empty folder equals only another empty one. This is settled before normalising, so "no
    // current folder" cannot match a real row.
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    auto key = [](const QString& f) {
        const QString n = rtl::NormalizePath(f);
        const QString k = rtl::ExcludeTrailingPathDelimiter(n);
        // If removing the closing separator leaves nothing, the normalised text itself is the key,
        // so a root folder does not end up with an empty key.
        return k.isEmpty() ? n : k;
    };
    return key(a) == key(b);
}

bool folderReachable(const QString& folder) {
    const QFileInfo fi(rtl::NormalizePath(folder));
    // A file of that name, or a folder this process may not read, counts as unreachable as well as
    // a missing one. The result only steers marks and a question; an unreachable folder can still
    // be chosen.
    return fi.isDir() && fi.isReadable();
}
} // namespace

// ---------------------------------------------------------------- the store

const QString TDirHistoryStore::DefaultBranchName = QStringLiteral("- По умолчанию -");

// A negative branch stands for the current one. Branch 0 has a key of its own, "DirHistory";
// branch 3 gives "DirHistoryBranches_3", which lies beside the key of the branch list and not
// under it, so rewriting the list leaves the histories alone.
QString TDirHistoryStore::HistoryKey(int branch) const {
    const int n = branch < 0 ? Current : branch;
    return n == 0 ? root() + QStringLiteral("\\DirHistory") : BranchKey() + QStringLiteral("_%1").arg(n);
}
QString TDirHistoryStore::BranchKey() const { return root() + QStringLiteral("\\DirHistoryBranches"); }
QString TDirHistoryStore::OldHistoryKey() const { return root() + QStringLiteral("\\DirConfig"); }

// The folders are the value names of the key; their data is not read. The old key is tried only
// when the branch's own key cannot be opened: a key that exists but is empty yields an empty
// history, so a list the user cleared and saved does not come back from the old key.
QStringList TDirHistoryStore::LoadHistory(int branch, bool fallback) const {
    registry::TRegistry reg;
    if (reg.OpenKeyReadOnly(HistoryKey(branch))) return reg.GetValueNames();
    if (fallback && reg.OpenKeyReadOnly(OldHistoryKey())) return reg.GetValueNames();
    return {};
}

// Replaces the whole stored list: the old values are deleted first, otherwise folders removed from
// the list would stay. The values are then written in list order, each folder as a value name with
// empty data, which is the form LoadHistory reads.
void TDirHistoryStore::SaveHistory(int branch, const QStringList& list) const {
    registry::TRegistry reg;
    if (!reg.OpenKey(HistoryKey(branch), true))
        throw rtl::Exception(QStringLiteral("Нет доступа к ") + HistoryKey(branch));
    for (const QString& v : reg.GetValueNames()) reg.DeleteValue(v);
    for (const QString& v : list) reg.WriteString(v, QString());
}

// A negative number would mean the current branch here too, and 0 the default history, so callers
// must pass the number of a named branch.
void TDirHistoryStore::DeleteHistory(int branch) const {
    registry::TRegistry reg;
    reg.DeleteKey(HistoryKey(branch));
}

// Puts the default branch first and the others in the language's alphabetical order. Positions in
// Branches change with every sort, so code that has to remember a branch must keep its Number and
// not its index.
void TDirHistoryStore::sortBranches() {
    std::stable_sort(Branches.begin(), Branches.end(), [](const Branch& a, const Branch& b) {
        // Comparing 0 with 5 gives true, 5 with 0 false and 0 with 0 false, which keeps the strict
        // ordering std::stable_sort requires.
        if (a.Number == 0 || b.Number == 0) return a.Number == 0 && b.Number != 0;
        return a.Name.localeAwareCompare(b.Name) < 0;
    });
}

// Rebuilds the list from the registry and resets all fields first, so a failed read leaves just
// the default branch, Current 0 and the reason in ReadError. A branch list that does not exist yet
// is no error: the result is then the default branch alone.
void TDirHistoryStore::LoadBranches() {
    Branches.clear();
    Counter = 0;
    Current = 0;
    ReadError.clear();
    registry::TRegistry reg;
    if (reg.OpenKeyReadOnly(BranchKey())) {
        bool okCounter = false, okBranch = false;
        const QString counter = reg.ReadString(QStringLiteral("Counter"));
        const QString branch = reg.ReadString(QStringLiteral("Branch"));
        const int c = counter.trimmed().toInt(&okCounter);
        const int b = branch.trimmed().toInt(&okBranch);
        // Both values must be numbers before anything is taken over. With ReadError set,
        // AddBranch, DeleteBranch and SaveBranches refuse to work, so the unreadable key keeps its
        // content for a later repair.
        if (!okCounter || !okBranch || c < 0) {
            ReadError =
                QStringLiteral("Раздел хранения настроек не прочитан: \"Counter\" = \"%1\", \"Branch\" = \"%2\" - "
                               "не числа. Разделы не показаны и не будут перезаписаны.")
                    .arg(counter, branch);
        } else {
            Counter = c;
            Current = b;
            // Branch numbers run from 1 to Counter and may have gaps left by deleted branches.
            // With Counter 3 and values "1" and "3" stored, two branches are listed and number 2
            // is skipped.
            for (int i = 1; i <= Counter; ++i)
                if (reg.ValueExists(QString::number(i))) Branches.push_back({i, reg.ReadString(QString::number(i))});
        }
    }
    // The default branch is not stored under a number, so it is added here on every load, after a
    // read error too. The combo box and the check of Current below rely on its being there.
    Branches.push_back({0, DefaultBranchName});
    sortBranches();
    if (std::none_of(Branches.begin(), Branches.end(), [this](const Branch& x) { return x.Number == Current; })) {
        // a current branch that is not listed: the default one, and the store says so too
        const bool stored = Current != 0 && ReadError.isEmpty();
        Current = 0;
        if (stored && reg.OpenKey(BranchKey(), false)) reg.WriteString(QStringLiteral("Branch"), QStringLiteral("0"));
    }
}

// Rewrites the whole branch key from memory. Deleting every value first is what makes a removed
// branch vanish, since only the numbers still in Branches are written again. The default branch is
// left out because LoadBranches supplies it.
void TDirHistoryStore::SaveBranches() const {
    if (!ReadError.isEmpty()) throw rtl::Exception(ReadError);
    registry::TRegistry reg;
    if (!reg.OpenKey(BranchKey(), true)) throw rtl::Exception(QStringLiteral("Нет доступа к ") + BranchKey());
    for (const QString& v : reg.GetValueNames()) reg.DeleteValue(v);
    reg.WriteString(QStringLiteral("Counter"), QString::number(Counter));
    reg.WriteString(QStringLiteral("Branch"), QString::number(Current));
    for (const Branch& b : Branches)
        if (b.Number != 0) reg.WriteString(QString::number(b.Number), b.Name);
}

// Returns a position in Branches, not a branch number, and -1 when the name is free. The default
// branch takes part, so its name cannot be given to another one. The position holds only until the
// next sort.
int TDirHistoryStore::IndexOfName(const QString& name) const {
    for (size_t i = 0; i < Branches.size(); ++i)
        if (Branches[i].Name.compare(name, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

// Numbers come from Counter, which deleting does not lower, so a new branch does not take the
// number, and with it the history key, of a deleted one. With Counter 4 the new branch is 5 even
// if branch 2 is gone. The new branch also becomes Current; a caller that wants to stay on its old
// branch has to put Current back.
int TDirHistoryStore::AddBranch(const QString& name) {
    // Checked before Counter and Branches change, so a refusal leaves the list in memory as it
    // was.
    if (!ReadError.isEmpty()) throw rtl::Exception(ReadError);
    ++Counter;
    Current = Counter;
    Branches.push_back({Current, name});
    sortBranches();
    SaveBranches();
    return Current;
}

// Only the name changes. The history key is built from the number, so the folders of the branch
// need no move. The list is sorted again because the new name may belong elsewhere, and the caller
// must then refill the combo box.
void TDirHistoryStore::RenameBranch(int number, const QString& name) {
    for (Branch& b : Branches)
        if (b.Number == number) b.Name = name;
    sortBranches();
    SaveBranches();
}

void TDirHistoryStore::DeleteBranch(int number) {
    // Must come before DeleteHistory: otherwise the folders would be gone before SaveBranches
    // refused to update the list.
    if (!ReadError.isEmpty()) throw rtl::Exception(ReadError);
    DeleteHistory(number);
    Branches.erase(
        std::remove_if(Branches.begin(), Branches.end(), [number](const Branch& b) { return b.Number == number; }),
        Branches.end());
    // The deleted branch may have been the current one, so the default branch takes over. Callers
    // have to load its history afterwards, as FHistory in the window still holds the old list.
    Current = 0;
    SaveBranches();
}

// Changes the choice in memory even when the branch list was unreadable, but then writes nothing.
// The key is opened without creating it, so while no branch list exists none is made just to note
// the default branch.
void TDirHistoryStore::SetCurrent(int number) {
    Current = number;
    if (!ReadError.isEmpty()) return;
    registry::TRegistry reg;
    if (reg.OpenKey(BranchKey(), false)) reg.WriteString(QStringLiteral("Branch"), QString::number(number));
}

// ---------------------------------------------------------------- the tree

namespace {
// Keeps the text up to and including the last separator: "/srv/cfg/" stays whole, "/srv/cfg"
// becomes "/srv/", and a text without a separator gives an empty string, which AddHistoryTree
// leaves out.
QString folderPart(const QString& entry) {
    const QString e = rtl::NormalizePath(entry);
    const int last = e.lastIndexOf(u'/');
    return last < 0 ? QString() : e.left(last + 1);
}
// P up to and including its k-th separator; empty when it has fewer.
QString pre(const QString& p, int k) {
    // For "/srv/cfg/" the first prefix is "/", the second "/srv/", the third "/srv/cfg/", and the
    // fourth is empty. insertAt uses the empty result as its sign that the path has no further
    // level.
    int found = 0;
    for (int i = 0; i < p.size(); ++i)
        if (p[i] == u'/' && ++found == k) return p.left(i + 1);
    return QString();
}
bool startsCi(const QString& s, const QString& prefix) { return s.startsWith(prefix, Qt::CaseInsensitive); }
bool equalCi(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Searches the whole subtree, joint nodes included. A folder that already stands in the tree as
// the common parent of others is therefore not added a second time.
bool existsKey(const TDirTreeNode& n, const QString& key) {
    for (const auto& c : n.Children)
        if (equalCi(c->Key, key) || existsKey(*c, key)) return true;
    return false;
}

std::unique_ptr<TDirTreeNode> node(const QString& caption, const QString& key) {
    auto n = std::make_unique<TDirTreeNode>();
    n->Caption = caption;
    n->Key = key;
    return n;
}

// Places p below n and keeps two rules: a node's Key is its full path, and the captions from the
// top down to it, joined, give that path. Returns false when no child shares the first level
// separators of p; the caller then finds a place one step higher. Given "/srv/a/x/", adding
// "/srv/a/y/" replaces that node by "/srv/a/" with the children "x/" and "y/".
bool insertAt(TDirTreeNode& n, int level, const QString& p, bool isRoot) {
    const QString preL = pre(p, level);
    if (preL.isEmpty()) return false;
    TDirTreeNode* c = nullptr;
    size_t ci = 0;
    for (; ci < n.Children.size(); ++ci)
        if (startsCi(n.Children[ci]->Key, preL)) {
            c = n.Children[ci].get();
            break;
        }
    if (!c) return false;
    // Becomes the deepest level that p and the child have in common. For "/srv/a/y/" against
    // "/srv/a/x/" it climbs from 1 to 3, as "/srv/a/" is the third prefix and the fourth one
    // differs.
    int d = level;
    while (!pre(p, d + 1).isEmpty() && startsCi(c->Key, pre(p, d + 1))) ++d;
    // A child of c may share even more of the path, so the deeper place is tried first. Only when
    // nothing below fits is the node attached to c or c split here.
    if (insertAt(*c, d + 1, p, false)) return true;
    const QString s = pre(p, d);
    // The common part is the whole of c, so p lies inside it and becomes its child with just the
    // remainder as caption: "/srv/a/x/z/" goes under "/srv/a/x/" as "z/".
    if (equalCi(c->Key, s)) {
        c->Children.push_back(node(p.mid(s.size()), p));
        return true;
    }
    // The common part ends inside c, so a joint node takes its place. Its caption is relative to
    // the parent, as all captions below the top are; at the top there is no parent path to cut
    // off.
    auto g = node(isRoot ? s : s.mid(n.Key.size()), s);
    std::unique_ptr<TDirTreeNode> moved = std::move(n.Children[ci]);
    // The old node moves one level down, so the part its new parent now shows is cut from its
    // caption: "/srv/a/x/" loses the seven characters of "/srv/a/" and reads "x/". Its own
    // children keep their captions, since those are relative to it.
    moved->Caption = moved->Caption.mid(g->Caption.size());
    g->Children.insert(g->Children.begin(), std::move(moved));
    // When p is exactly the common part, the joint node already stands for it. Adding "/srv/a/" to
    // a tree holding "/srv/a/x/" makes the joint node and no second child.
    if (p.size() > s.size()) g->Children.push_back(node(p.mid(s.size()), p));
    n.Children[ci] = std::move(g);
    return true;
}
} // namespace

// Entries without any separator and folders already in the tree are left out. If no top node
// shares even the first separator part, the path starts a top node of its own, with the full path
// as caption.
void AddHistoryTree(TDirTreeNode& root, const QString& entry) {
    const QString p = folderPart(entry.trimmed());
    if (p.isEmpty() || existsKey(root, p)) return;
    if (!insertAt(root, 1, p, true)) root.Children.push_back(node(p, p));
}

// Sorts each level by caption in plain character order, upper case before lower in Latin letters.
// Run it after the last insertion, because insertAt appends new children at the end.
void SortHistoryTree(TDirTreeNode& root) {
    std::stable_sort(root.Children.begin(), root.Children.end(),
                     [](const auto& a, const auto& b) { return a->Caption < b->Caption; });
    for (auto& c : root.Children) SortHistoryTree(*c);
}

// ---------------------------------------------------------------- the window

namespace {
// Returns the pointer by reference, so that Dialog can set it and FreeInstance and the destructor
// can clear it.
TChangeDirForm*& instance() {
    static TChangeDirForm* form = nullptr;
    return form;
}
} // namespace

TChangeDirForm* TChangeDirForm::Instance() { return instance(); }
// Deleting a null pointer does nothing, so this may be called when the window was never opened.
// The next Dialog call then creates a new one.
void TChangeDirForm::FreeInstance() {
    delete instance();
    instance() = nullptr;
}

bool TChangeDirForm::Dialog(const QString& currentDir, bool newFolderPage, QString& newDir, bool& changed) {
    try {
        // Preset for the case that the user cancels: the caller gets its own folder back.
        newDir = currentDir;
        // Created at the first use and kept, so the view mode and the window placement survive
        // between calls. For the same reason whatever belongs to a single opening has to be reset
        // in Prepare.
        if (!instance()) instance() = new TChangeDirForm(nullptr);
        TChangeDirForm* f = instance();
        // Has to come before Execute, because Prepare marks the current folder in the history and
        // opens the folder tree on it.
        f->SetCurrentDir(currentDir);
        const bool ok = f->Execute(newFolderPage);
        changed = f->FForceChoice;
        if (ok) newDir = f->FCurrentDir;
        return ok;
    } catch (...) { raiseHere("Dialog"); }
}

void InstallChangeDirDialog() {
    SetChangeDirDialog([](const QString& current, bool newPage, QString& chosen, bool& force) {
        return TChangeDirForm::Dialog(current, newPage, chosen, force);
    });
}

// Builds both pages around one set of actions. Tool bars, popup menu and shortcuts share the same
// QAction objects, so UpdateActions enables or disables a command in one place for all of them.
TChangeDirForm::TChangeDirForm(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("ChangeDirForm"));
    setWindowTitle(QStringLiteral("Смена каталога настроек"));
    resize(648, 441);
    setMinimumSize(600, 300);
    auto* top = new QVBoxLayout(this);
    auto act = [this](const char* name, const QString& caption, const QString& tip, QStyle::StandardPixmap icon) {
        auto* a = new QAction(style()->standardIcon(icon), caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(tip);
        // Adding the action to the dialog itself lets its shortcut work from any control of the
        // window, unless the action is later limited to the widget with the focus.
        addAction(a);
        return a;
    };
    // branch bar
    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Раздел хранения настроек:"), this));
    cbBranches = new QComboBox(this);
    cbBranches->setObjectName(QStringLiteral("cbBranches"));
    cbBranches->setMinimumWidth(250);
    bar->addWidget(cbBranches, 1);
    aBranchAdd = act("aBranchAdd", QStringLiteral("Добавить"), hint({u"Добавление новой истории каталогов."}),
                     QStyle::SP_FileDialogNewFolder);
    aBranchRename = act("aBranchRename", QStringLiteral("Переименовать"),
                        hint({u"Переименование текущей истории каталогов."}), QStyle::SP_FileDialogContentsView);
    aBranchDel = act("aBranchDel", QStringLiteral("Удалить"), hint({u"Удаление текущей истории каталогов."}),
                     QStyle::SP_TrashIcon);
    auto branchButton = [this, bar](const char* name, QAction* a) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(a);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly); // pictures only; hints stay
        bar->addWidget(b);
        return b;
    };
    bbBranchAdd = branchButton("bbBranchAdd", aBranchAdd);
    bbBranchRename = branchButton("bbBranchRename", aBranchRename);
    bbBranchDel = branchButton("bbBranchDel", aBranchDel);
    top->addLayout(bar);

    pControl = new QTabWidget(this);
    pControl->setObjectName(QStringLiteral("pControl"));
    top->addWidget(pControl);

    // history page
    aHistoryChoice = act("aHistoryChoice", QStringLiteral("Выбрать каталог"), hint({u"Сменить каталог"}),
                         QStyle::SP_DialogApplyButton);
    aChoiceHistoryForce = act("aChoiceHistoryForce", QStringLiteral("Перерегистрироваться"),
                              hint({u"Перевыбрать текущую конфигурацию позволяет перерегистрироваться без перезагрузки "
                                    u"программы эксча",
                                    u"без смены текущего каталога настроке."}),
                              QStyle::SP_BrowserReload);
    aChoiceHistoryForce->setShortcut(QKeySequence(QStringLiteral("Shift+Ctrl+Return")));
    aHistoryDirDel =
        act("aHistoryDirDel", QStringLiteral("Удалить каталог"),
            hint({u"Удаление каталога в списке истории, на котором стоит курсор."}), QStyle::SP_DialogDiscardButton);
    aHistoryClear = act("aHistoryClear", QStringLiteral("Очистить список"),
                        hint({u"Очистка истории выбора каталогов."}), QStyle::SP_DialogResetButton);
    aHistorySave = act("aHistorySave", QStringLiteral("Сохранить историю"),
                       hint({u"Сохранение истории каталогов в реестре."}), QStyle::SP_DialogSaveButton);
    aHistoryRead = act("aHistoryRead", QStringLiteral("Обновить историю"),
                       hint({u"Перечитать список истории из реестра.",
                             u"Если обновленный список истории не будет сохранен перед этой операцией, то все "
                             u"изменения будут потеряны."}),
                       QStyle::SP_BrowserReload);
    aHistoryList = act("aHistoryList", QStringLiteral("Список каталогов"),
                       hint({u"Представление истоии каталогов в виде отсортированного линейного списка."}),
                       QStyle::SP_FileDialogListView);
    aHistoryTree = act("aHistoryTree", QStringLiteral("Дерево каталогов"),
                       hint({u"Представление истоии каталогов в виде древовидного списка."}), QStyle::SP_DirClosedIcon);
    aHistoryAsIs = act("aHistoryAsIs", QStringLiteral("В порядке смены каталогов"),
                       hint({u"Отображение истории выбора каталогов в порядке выбора каталогов."}),
                       QStyle::SP_FileDialogDetailedView);
    // The three modes are not in an action group, so a click toggles just the one clicked.
    // DoHistoryUpdate sets all three checks from FViewMode and so keeps exactly one on.
    for (QAction* a : {aHistoryList, aHistoryTree, aHistoryAsIs}) a->setCheckable(true);
    aHistoryMoveUp = act("aHistoryMoveUp", QStringLiteral("Передвинуть строку выше"),
                         hint({u"Передвинуть текущий каталог, на котором стоит курсор, выше."}), QStyle::SP_ArrowUp);
    aHistoryMoveDn = act("aHistoryMoveDn", QStringLiteral("Передвинуть строку ниже"),
                         hint({u"Передвинуть текущий каталог, на котором стоит курсор, ниже."}), QStyle::SP_ArrowDown);
    aHistoryMoveTop = act("aHistoryMoveTop", QStringLiteral("Переместить строку в начало списка"), QString(),
                          QStyle::SP_MediaSkipBackward);
    aHistoryMoveEnd = act("aHistoryMoveEnd", QStringLiteral("Переместить строку в конец списка"), QString(),
                          QStyle::SP_MediaSkipForward);
    aHistoryCopyToClipboard = act("aHistoryCopyToClipboard", QStringLiteral("Скопировать в буфер обмена"),
                                  hint({u"Скопировать выбранные каталоги в буфер обмена."}), QStyle::SP_FileLinkIcon);
    aHistoryCopyToClipboard->setShortcut(QKeySequence(QStringLiteral("Shift+Ctrl+C")));
    aHistoryPasteToClipboard =
        act("aHistoryPasteToClipboard", QStringLiteral("Вставить из буфера обмена"),
            hint({u"Вставить список строк из буфера обмена.",
                  u"При этом проверяются только дубли строк на имеющиеся в списке.",
                  u"Что за строки в буфере обмена - не прверяется, поскольку допускаются несуществующие каталоги."}),
            QStyle::SP_DialogOpenButton);
    aHistoryPasteToClipboard->setShortcut(QKeySequence(QStringLiteral("Shift+Ctrl+V")));
    aHistoryDirCopyToGroup =
        act("aHistoryDirCopyToGroup", QStringLiteral("Копировать в другой раздел..."),
            hint({u"Выполняется копирование выбранного каталога в другой раздел."}), QStyle::SP_DirLinkIcon);
    aHistoryDirMoveToGroup =
        act("aHistoryDirMoveToGroup", QStringLiteral("Перенести в другой раздел..."),
            hint({u"Выбранный каталог перенести в другой раздел с удалением из списка каталогов в текущем разделе.",
                  u"При этом список каталогов в текущем разделе не сохраняется."}),
            QStyle::SP_DirOpenIcon);

    auto* history = new QWidget;
    history->setObjectName(QStringLiteral("tsHistory"));
    auto* hl = new QVBoxLayout(history);
    auto* tb = new QToolBar(history);
    tb->setObjectName(QStringLiteral("tbHistory"));
    tb->addActions({aHistoryDirDel, aHistoryClear});
    tb->addSeparator();
    tb->addActions({aHistorySave, aHistoryRead});
    tb->addSeparator();
    tb->addActions({aHistoryChoice, aChoiceHistoryForce});
    tb->addSeparator();
    auto* mode = new QToolButton(tb);
    mode->setObjectName(QStringLiteral("tbViewMode"));
    auto* modeMenu = new QMenu(mode);
    modeMenu->addActions({aHistoryList, aHistoryTree, aHistoryAsIs});
    mode->setMenu(modeMenu);
    mode->setPopupMode(QToolButton::MenuButtonPopup);
    mode->setIcon(aHistoryAsIs->icon());
    // A click on the button steps to the next view, and its arrow opens the menu. The step relies
    // on the three modes being numbered 0 to 2: after 2 comes (2 + 1) % 3 = 0.
    connect(mode, &QToolButton::clicked, this, [this] { SetViewMode(TViewMode((int(FViewMode) + 1) % 3)); });
    tb->addWidget(mode);
    tb->addSeparator();
    tb->addActions({aHistoryDirCopyToGroup, aHistoryDirMoveToGroup});
    tb->addSeparator();
    tb->addActions({aHistoryCopyToClipboard, aHistoryPasteToClipboard});
    hl->addWidget(tb);
    vtHistory = new QTreeWidget(history);
    vtHistory->setObjectName(QStringLiteral("vtHistory"));
    vtHistory->setHeaderHidden(true);
    vtHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    vtHistory->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The view needs the actions as its own: a shortcut limited to the focused widget fires only
    // for a widget that holds the action. The actions stay necessary although the popup menu is a
    // separate one.
    vtHistory->addActions({aHistoryDirDel, aHistoryClear, aHistorySave, aHistoryRead, aHistoryChoice,
                           aChoiceHistoryForce, aHistoryList, aHistoryTree, aHistoryAsIs, aHistoryDirCopyToGroup,
                           aHistoryDirMoveToGroup, aHistoryCopyToClipboard, aHistoryPasteToClipboard, aHistoryMoveTop,
                           aHistoryMoveUp, aHistoryMoveDn, aHistoryMoveEnd});
    // the choose and move keys act only while the view has the focus
    aHistoryChoice->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    aHistoryMoveUp->setShortcut(QKeySequence(QStringLiteral("Ctrl+Up")));
    aHistoryMoveDn->setShortcut(QKeySequence(QStringLiteral("Ctrl+Down")));
    aHistoryMoveTop->setShortcut(QKeySequence(QStringLiteral("Ctrl+Home")));
    aHistoryMoveEnd->setShortcut(QKeySequence(QStringLiteral("Ctrl+End")));
    for (QAction* a : {aHistoryChoice, aHistoryMoveUp, aHistoryMoveDn, aHistoryMoveTop, aHistoryMoveEnd})
        a->setShortcutContext(Qt::WidgetShortcut);
    hl->addWidget(vtHistory);
    lbHistoryDir = new QLabel(history);
    lbHistoryDir->setObjectName(QStringLiteral("lbHistoryDir"));
    hl->addWidget(lbHistoryDir);
    // Shared by both pages. The label is handed back through the reference into the page's own
    // member, so that SetCurrentDir can fill both.
    auto bottom = [this](QWidget* page, QAction* choose, QLabel*& current) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Текущий каталог:"), page));
        current = new QLabel(page);
        current->setObjectName(QStringLiteral("lbCurrentDir"));
        row->addWidget(current, 1);
        auto* c = new QPushButton(choose->text(), page);
        // The button's name depends on the action's object name. If "aDirChoice" were renamed,
        // both buttons would be called "bbHistoryChoice".
        c->setObjectName(choose->objectName() == QLatin1String("aDirChoice") ? QStringLiteral("bbDirChoice")
                                                                             : QStringLiteral("bbHistoryChoice"));
        connect(c, &QPushButton::clicked, choose, &QAction::trigger);
        // A plain push button does not follow an action by itself, so its enabled state is copied
        // whenever the action changes.
        connect(choose, &QAction::changed, c, [c, choose] { c->setEnabled(choose->isEnabled()); });
        auto* close = new QPushButton(QStringLiteral("Закрыть"), page);
        connect(close, &QPushButton::clicked, this, &QDialog::reject);
        row->addWidget(c);
        row->addWidget(close);
        return row;
    };
    hl->addLayout(bottom(history, aHistoryChoice, lbCurrentHistory));
    pControl->addTab(history, QStringLiteral("История каталогов"));

    // new folder page
    aDirChoice =
        act("aDirChoice", QStringLiteral("Выбрать каталог"), hint({u"Сменить каталог"}), QStyle::SP_DialogApplyButton);
    aDirRefresh = act("aDirRefresh", QStringLiteral("Обновить"),
                      hint({u"Обновить список каталогов (на случай, если произошло изменение каталогов)."}),
                      QStyle::SP_BrowserReload);
    auto* newPage = new QWidget;
    newPage->setObjectName(QStringLiteral("tsNewDir"));
    auto* nl = new QVBoxLayout(newPage);
    auto* ntb = new QToolBar(newPage);
    ntb->addActions({aDirRefresh, aDirChoice});
    nl->addWidget(ntb);
    ShellModel = new QFileSystemModel(this);
    ShellModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
    ShellModel->setRootPath(QStringLiteral("/"));
    ShellTree = new QTreeView(newPage);
    ShellTree->setObjectName(QStringLiteral("ShellTree"));
    ShellTree->setModel(ShellModel);
    for (int c = 1; c < ShellModel->columnCount(); ++c) ShellTree->hideColumn(c);
    ShellTree->setHeaderHidden(true);
    // The same key as for the history choice. Both are limited to their own view; with window-wide
    // scope Qt would find the key ambiguous and trigger neither.
    aDirChoice->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    aDirChoice->setShortcutContext(Qt::WidgetShortcut);
    ShellTree->addAction(aDirChoice);
    nl->addWidget(ShellTree);
    edNewDir = new QLineEdit(newPage);
    edNewDir->setObjectName(QStringLiteral("edNewDir"));
    // Filled only from the folder tree, so aDirChoiceExecute can take the text as a path the model
    // supplied.
    edNewDir->setReadOnly(true);
    nl->addWidget(edNewDir);
    nl->addLayout(bottom(newPage, aDirChoice, lbCurrentNew));
    pControl->addTab(newPage, QStringLiteral("Новый каталог"));

    // Handlers run through uikit::guarded because many of them throw again through raiseHere, and
    // Qt does not support exceptions that leave a slot.
    auto on = [this](QAction* a, auto fn) { connect(a, &QAction::triggered, this, [fn] { uikit::guarded(fn); }); };
    on(aHistoryChoice, [this] { aHistoryChoiceExecute(); });
    on(aChoiceHistoryForce, [this] { aChoiceHistoryForceExecute(); });
    on(aHistoryDirDel, [this] { aHistoryDirDelExecute(); });
    on(aHistoryClear, [this] { aHistoryClearExecute(); });
    on(aHistorySave, [this] { DoHistorySave(); });
    on(aHistoryRead, [this] { aHistoryReadExecute(); });
    on(aHistoryList, [this] { SetViewMode(vmList); });
    on(aHistoryTree, [this] { SetViewMode(vmTree); });
    on(aHistoryAsIs, [this] { SetViewMode(vmAsIs); });
    on(aHistoryMoveUp, [this] { MoveFocused(0); });
    on(aHistoryMoveDn, [this] { MoveFocused(1); });
    on(aHistoryMoveTop, [this] { MoveFocused(2); });
    on(aHistoryMoveEnd, [this] { MoveFocused(3); });
    on(aHistoryCopyToClipboard, [this] { aHistoryCopyToClipboardExecute(); });
    on(aHistoryPasteToClipboard, [this] { aHistoryPasteToClipboardExecute(); });
    on(aHistoryDirCopyToGroup, [this] { DoHistoryDirMoveToBranch(false); });
    on(aHistoryDirMoveToGroup, [this] { DoHistoryDirMoveToBranch(true); });
    on(aDirChoice, [this] { aDirChoiceExecute(); });
    on(aDirRefresh, [this] {
        const QModelIndex i = ShellTree->currentIndex();
        ShellTree->collapse(i);
        ShellTree->expand(i);
    });
    on(aBranchAdd, [this] { aBranchAddExecute(); });
    on(aBranchRename, [this] { aBranchRenameExecute(); });
    on(aBranchDel, [this] { aBranchDelExecute(); });
    connect(cbBranches, &QComboBox::currentIndexChanged, this, [this] {
        // fillBranches changes the index several times while it rebuilds the list. Without the
        // flag each change would switch the stored branch and reload the history.
        if (!FFilling) uikit::guarded([this] { cbBranchesChange(); });
    });
    connect(vtHistory, &QTreeWidget::currentItemChanged, this, [this] {
        lbHistoryDir->setText(FocusedFolder());
        UpdateActions();
    });
    // Needed besides currentItemChanged: with several rows selectable, the selection can change
    // while the current row stays, and delete and copy depend on the selection.
    connect(vtHistory, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    // Goes through the action, so a double click does nothing on a row that may not be chosen,
    // such as the current folder or a joint node of the tree.
    connect(vtHistory, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (aHistoryChoice->isEnabled()) aHistoryChoice->trigger();
    });
    // The selection model exists only once setModel has run, so this connection must stay below
    // it.
    connect(ShellTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        const QString path = ShellModel->filePath(i);
        // The closing separator gives the path the form in which aDirChoiceExecute adds folders to
        // the history, and which folderPart needs to keep the last folder name.
        edNewDir->setText(path.isEmpty() ? QString() : rtl::IncludeTrailingPathDelimiter(path));
        UpdateActions();
    });
    connect(pControl, &QTabWidget::currentChanged, this, [this] { uikit::guarded([this] { pControlChange(); }); });

    // the popup of the history view, with its three sub-menus
    FPopup = new QMenu(vtHistory);
    FPopup->setObjectName(QStringLiteral("pmHistory"));
    FPopup->addActions({aHistoryDirDel, aHistoryClear});
    FPopup->addSeparator();
    FPopup->addActions({aHistorySave, aHistoryRead});
    FPopup->addSeparator();
    FPopup->addActions({aHistoryChoice, aChoiceHistoryForce});
    FPopup->addSeparator();
    QMenu* view = FPopup->addMenu(QStringLiteral("Отображение каталогов истории"));
    view->addActions({aHistoryList, aHistoryTree, aHistoryAsIs});
    QMenu* manage = FPopup->addMenu(QStringLiteral("Управление каталогами в списке"));
    manage->addActions({aHistoryDirCopyToGroup, aHistoryDirMoveToGroup});
    manage->addSeparator();
    manage->addActions({aHistoryCopyToClipboard, aHistoryPasteToClipboard});
    QMenu* order = FPopup->addMenu(QStringLiteral("Управление порядком строк в списке"));
    order->addActions({aHistoryMoveTop, aHistoryMoveUp, aHistoryMoveDn, aHistoryMoveEnd});
    // Replaces the policy set when the view was made, so a right click opens FPopup with its
    // sub-menus and not a flat list of the view's actions.
    vtHistory->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vtHistory, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Brings the enabled states up to date first, because a folder may have appeared or
        // vanished since the last click.
        UpdateActions();
        FPopup->popup(vtHistory->viewport()->mapToGlobal(at));
    });

    // position, size, state and pixel density of the window in the registry
    FStorage = new uikit::TPropStorageEh(this);
    // The object name is the section under which the placement is stored, so renaming the form
    // would lose the saved position and size.
    FStorage->Section = objectName();
    FStorage->StoredProps = {QStringLiteral("<P>.Height"), QStringLiteral("<P>.Left"),
                             QStringLiteral("<P>.PixelsPerInch"), QStringLiteral("<P>.Top"),
                             QStringLiteral("<P>.Width"), QStringLiteral("<P>.WindowState")};
    Store.LoadBranches();
    fillBranches();
}

// Accept, reject and the window's close button all end here, which makes it the one place to save
// the placement. It is saved only after Execute has loaded it once, so that the built-in size does
// not overwrite the stored one, and before the base class hides the window.
void TChangeDirForm::done(int result) {
    if (FPlacementLoaded) uikit::guarded([this] { FStorage->SaveProperties(); });
    QDialog::done(result);
}

void TChangeDirForm::pControlChange() {
    // The folder tree opens on the current folder the first time its page shows after Execute.
    if (pControl->currentIndex() != 1 || FShellPathSet) return;
    // Set even if there is no folder to show, so that the tree is positioned at most once per
    // opening and later page changes keep the place the user went to.
    FShellPathSet = true;
    if (FCurrentDir.isEmpty()) return;
    const QModelIndex i = ShellModel->index(rtl::ExcludeTrailingPathDelimiter(rtl::NormalizePath(FCurrentDir)));
    // The model has no index for a folder that does not exist; the tree then stays where it is.
    if (i.isValid()) {
        ShellTree->setCurrentIndex(i);
        // the keys move from the current folder: to the one beside it, into it, up
        ShellTree->setFocus();
        ShellTree->scrollTo(i);
        // the folders around it are read in the background: scroll again once they are there
        const QString parent = QFileInfo(ShellModel->filePath(i)).path();
        // The handler has to cut its own connection, which is known only after connect returns.
        // The shared pointer lets it be filled in afterwards and keeps it alive as long as the
        // handler.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(ShellModel, &QFileSystemModel::directoryLoaded, this, [this, once, parent](const QString& p) {
            ShellTree->scrollTo(ShellTree->currentIndex(), QAbstractItemView::PositionAtCenter);
            // The model reports every folder it has read, ancestors included. Each report may
            // shift the rows, so the view scrolls again each time, until the folder that holds the
            // current one has been read.
            if (p == parent) disconnect(*once);
        });
    }
}

TChangeDirForm::~TChangeDirForm() {
    // The window may be deleted without FreeInstance. Clearing the pointer here keeps Dialog from
    // using a window that is gone.
    if (instance() == this) instance() = nullptr;
}

void TChangeDirForm::SetCurrentDir(const QString& dir) {
    FCurrentDir = dir;
    lbCurrentHistory->setText(dir);
    lbCurrentNew->setText(dir);
}

void TChangeDirForm::fillBranches() {
    // Suppresses cbBranchesChange during the rebuild. Callers that changed Store.Current must
    // therefore load and show the history themselves.
    FFilling = true;
    cbBranches->clear();
    int select = 0;
    for (size_t i = 0; i < Store.Branches.size(); ++i) {
        // The branch number travels as item data, because the position in the list shifts with
        // every sort.
        cbBranches->addItem(Store.Branches[i].Name, Store.Branches[i].Number);
        if (Store.Branches[i].Number == Store.Current) select = int(i);
    }
    cbBranches->setCurrentIndex(select);
    FFilling = false;
    showBranchActions(cbBranches->currentData().toInt() != 0);
}

void TChangeDirForm::showBranchActions(bool named) {
    for (QAction* a : {aBranchRename, aBranchDel}) {
        a->setEnabled(named);
        a->setVisible(named);
    }
    // The buttons stand in a plain layout and do not take over the visibility of their actions, so
    // they are hidden separately.
    bbBranchRename->setVisible(named);
    bbBranchDel->setVisible(named);
}

void TChangeDirForm::reportReadError() {
    if (Store.ReadError.isEmpty()) return;
    uikit::dialogs().messageBox(this, QMessageBox::Warning, windowTitle(), Store.ReadError, QMessageBox::Ok,
                                QMessageBox::Ok);
}

// Brings the kept window to a fresh state for each opening. The branches come first, since
// DoHistoryLoad reads the history of Store.Current. The path field is cleared before
// pControlChange, which may fill it again through the folder tree. Unsaved list edits of the
// previous opening end here.
void TChangeDirForm::Prepare(bool newFolderPage) {
    Store.LoadBranches();
    fillBranches();
    edNewDir->clear();
    lbHistoryDir->clear();
    FShellPathSet = false;
    {
        // The signal is blocked and pControlChange called directly below, so that it runs exactly
        // once, even when the wanted page is already the current one and no signal would come.
        const QSignalBlocker quiet(pControl);
        pControl->setCurrentIndex(newFolderPage ? 1 : 0);
    }
    pControlChange();
    DoHistoryLoad();
    DoHistoryUpdate();
}

bool TChangeDirForm::Execute(bool newFolderPage) {
    try {
        Prepare(newFolderPage);
        // The stored placement is loaded at the first opening only; later the window simply keeps
        // the geometry it has.
        if (!FPlacementLoaded) {
            uikit::PlacementFirstShow(this, *FStorage);
            FPlacementLoaded = true;
        }
        reportReadError();
        return uikit::dialogs().execDialog(*this) == QDialog::Accepted;
    } catch (...) { raiseHere("Execute"); }
}

// With the fallback on, a branch without a key of its own shows the history of the old key.
// FHistory is replaced, so edits not saved before are lost.
void TChangeDirForm::DoHistoryLoad() { FHistory = Store.LoadHistory(Store.Current, true); }
void TChangeDirForm::DoHistorySave() { Store.SaveHistory(Store.Current, FHistory); }

void TChangeDirForm::SetViewMode(TViewMode mode) {
    FViewMode = mode;
    DoHistoryUpdate();
}

namespace {
// Joins the captions from the top node down, which gives the full path in the tree ("/srv/a/" +
// "x/") and the row's own text in the flat views. Callers can thus ignore the view mode.
QString folderOfItem(const QTreeWidgetItem* item) {
    QString path;
    for (const QTreeWidgetItem* i = item; i; i = i->parent()) path.prepend(i->text(0));
    return path;
}
void addTree(QTreeWidgetItem* parent, QTreeWidget* view, const TDirTreeNode& n) {
    for (const auto& c : n.Children) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(view);
        item->setText(0, c->Caption);
        item->setData(0, Qt::UserRole, c->Key);
        addTree(item, view, *c);
    }
}
} // namespace

// Rebuilds the view from FHistory, which stays the master copy and is not changed here. All items
// are deleted and made anew, so no item pointer may be kept across a call.
void TChangeDirForm::DoHistoryUpdate() {
    try {
        lbHistoryDir->clear();
        aHistoryList->setChecked(FViewMode == vmList);
        aHistoryTree->setChecked(FViewMode == vmTree);
        aHistoryAsIs->setChecked(FViewMode == vmAsIs);
        if (auto* mode = findChild<QToolButton*>(QStringLiteral("tbViewMode")))
            mode->setIcon((FViewMode == vmList   ? aHistoryList
                           : FViewMode == vmTree ? aHistoryTree
                                                 : aHistoryAsIs)
                              ->icon());
        vtHistory->clear();
        vtHistory->setSelectionMode(FViewMode == vmTree ? QAbstractItemView::SingleSelection
                                                        : QAbstractItemView::ExtendedSelection);
        if (FViewMode == vmTree) {
            TDirTreeNode rootNode;
            for (const QString& e : FHistory) {
                const QString t = e.trimmed();
                // Blank lines and lines starting with a semicolon are hidden in all three views
                // but stay in FHistory, so the next save writes them back.
                if (t.isEmpty() || t.startsWith(u';')) continue;
                AddHistoryTree(rootNode, t);
            }
            SortHistoryTree(rootNode);
            addTree(nullptr, vtHistory, rootNode);
        } else {
            QStringList rows;
            for (const QString& e : FHistory) {
                const QString t = e.trimmed();
                if (!t.isEmpty() && !t.startsWith(u';')) rows << t;
            }
            // Sorts the copy only; the order of FHistory, which the third view shows and
            // DoHistorySave writes, is kept.
            if (FViewMode == vmList) std::sort(rows.begin(), rows.end());
            for (const QString& r : rows) {
                auto* item = new QTreeWidgetItem(vtHistory);
                item->setText(0, r);
                item->setData(0, Qt::UserRole, r);
            }
        }
        vtHistory->expandAll();
        // pictures and hints
        for (QTreeWidgetItemIterator it(vtHistory); *it; ++it) {
            QTreeWidgetItem* item = *it;
            const QString folder = folderOfItem(item);
            QString tip = QStringLiteral("\n  Каталог: \"%1\".  \n").arg(folder);
            QStyle::StandardPixmap icon = QStyle::SP_DirIcon;
            // The checks below run in order of weight: the first that applies sets the picture, as
            // the later ones replace only the plain folder picture, while the hint collects the
            // text of all that apply. A current folder that has vanished keeps the current mark
            // and gets both lines.
            if (sameFolder(folder, FCurrentDir)) {
                icon = QStyle::SP_DialogApplyButton;
                tip += QStringLiteral("  Не доступен для выбора - является текущим каталогом.  \n");
            }
            if (!folderReachable(folder)) {
                if (icon == QStyle::SP_DirIcon) icon = QStyle::SP_MessageBoxWarning;
                tip += QStringLiteral("  Не существует или нет доступа.  \n");
            }
            // A joint node exists only to group others and was not chosen itself, so UpdateActions
            // does not offer it for a choice.
            if (FViewMode == vmTree && !containsCi(FHistory, folder)) {
                if (icon == QStyle::SP_DirIcon) icon = QStyle::SP_DirLinkIcon;
                tip += QStringLiteral("  Не доступен для выбора - не является ранее выбранным каталогом.  \n");
            }
            item->setIcon(0, style()->standardIcon(icon));
            item->setToolTip(0, tip);
        }
        for (QTreeWidgetItemIterator it(vtHistory); *it; ++it)
            if (sameFolder(folderOfItem(*it), FCurrentDir)) {
                // Puts the cursor on the current folder, the first match only. If the history does
                // not hold it, no row is selected here.
                vtHistory->clearSelection();
                vtHistory->setCurrentItem(*it);
                (*it)->setSelected(true);
                vtHistory->scrollToItem(*it);
                break;
            }
        UpdateActions();
    } catch (...) { raiseHere("DoHistoryUpdate"); }
}

QString TChangeDirForm::FocusedFolder() const {
    QTreeWidgetItem* item = vtHistory->currentItem();
    return item ? folderOfItem(item) : QString();
}

void TChangeDirForm::UpdateActions() {
    QTreeWidgetItem* item = vtHistory->currentItem();
    const QString folder = FocusedFolder();
    // Only a folder that stands in the history and is not the current one can be chosen. The
    // forced choice below asks just for a focused row, so it also works on the current folder.
    const bool choosable = item && containsCi(FHistory, folder) && !sameFolder(folder, FCurrentDir);
    aHistoryChoice->setEnabled(choosable);
    aChoiceHistoryForce->setEnabled(item != nullptr);
    aHistoryDirDel->setEnabled(!vtHistory->selectedItems().isEmpty() || choosable);
    aHistoryCopyToClipboard->setEnabled(!vtHistory->selectedItems().isEmpty());
    aHistoryDirCopyToGroup->setEnabled(item != nullptr);
    aHistoryDirMoveToGroup->setEnabled(item != nullptr);
    // Moving rows makes sense only in the unsorted view, where the order of the rows is that of
    // FHistory. Of three rows, the first can go down or to the end, the last up or to the top, and
    // the middle one all four ways.
    const bool reorder = FViewMode == vmAsIs && item && FHistory.size() > 1 && containsCi(FHistory, folder);
    const int row = item ? vtHistory->indexOfTopLevelItem(item) : -1;
    aHistoryMoveUp->setEnabled(reorder && row > 0);
    aHistoryMoveTop->setEnabled(reorder && row > 0);
    aHistoryMoveDn->setEnabled(reorder && row >= 0 && row < vtHistory->topLevelItemCount() - 1);
    aHistoryMoveEnd->setEnabled(reorder && row >= 0 && row < vtHistory->topLevelItemCount() - 1);
    const QString path = edNewDir->text();
    aDirChoice->setEnabled(!path.isEmpty() && !sameFolder(path, FCurrentDir) && QFileInfo(path).isDir());
}

// Asks before taking a folder that cannot be reached, with No as the default; after No the window
// stays open. FCurrentDir is set before done, because Dialog reads the result from it once the
// window has closed.
void TChangeDirForm::aHistoryChoiceExecute() {
    const QString folder = FocusedFolder();
    if (folder.isEmpty()) return;
    if (!folderReachable(folder)) {
        const auto answer = uikit::dialogs().messageBox(
            this, QMessageBox::Information, windowTitle(),
            QStringLiteral("Каталог \"%1\" не существует или нет доступа.\r\nВсе равно желаете выбрать этот каталог?")
                .arg(folder),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
    }
    SetCurrentDir(folder);
    done(QDialog::Accepted);
}

void TChangeDirForm::aChoiceHistoryForceExecute() {
    FForceChoice = true;
    aHistoryChoiceExecute();
}

// Changes FHistory and the view but not the registry, so reading the history again brings the
// folders back. selectedItems returns a list of its own, which lets the loop delete rows while it
// runs.
void TChangeDirForm::aHistoryDirDelExecute() {
    for (QTreeWidgetItem* item : vtHistory->selectedItems()) {
        if (!item->parent())
            if (const qsizetype at = indexOfCi(FHistory, folderOfItem(item)); at >= 0) FHistory.removeAt(at);
        delete item;
    }
    // Comes after the loop, because deleting rows moves the current row and so runs UpdateActions,
    // which may enable the action again.
    aHistoryDirDel->setEnabled(false);
}

// Empties the list in memory only. The stored history stays until the user saves, and reading it
// again undoes this.
void TChangeDirForm::aHistoryClearExecute() {
    FHistory.clear();
    DoHistoryUpdate();
}

void TChangeDirForm::aHistoryReadExecute() {
    DoHistoryLoad();
    DoHistoryUpdate();
}

void TChangeDirForm::aDirChoiceExecute() {
    try {
        const QString folder = rtl::IncludeTrailingPathDelimiter(edNewDir->text());
        SetCurrentDir(folder);
        // A folder already in the history, in any letter case, is neither added nor saved again. A
        // new one goes to the end, and the whole list is written, including edits the user had not
        // saved yet. If saving fails, the exception skips done and the window stays open.
        if (!containsCi(FHistory, folder)) {
            FHistory << folder;
            DoHistorySave();
        }
        done(QDialog::Accepted);
    } catch (...) { raiseHere("aDirChoiceExecute"); }
}

void TChangeDirForm::MoveFocused(int how) {
    QTreeWidgetItem* item = vtHistory->currentItem();
    if (!item || FViewMode != vmAsIs) return;
    const int b = int(indexOfCi(FHistory, folderOfItem(item)));
    if (b < 0) return;
    // The codes are 0 up, 1 down, 2 to the top and 3 to the end. For the entry at index 1 of four,
    // the targets are 0, 2, 0 and 3; a target equal to the old place or outside the list ends the
    // call.
    const int target = how == 0 ? b - 1 : how == 1 ? b + 1 : how == 2 ? 0 : int(FHistory.size()) - 1;
    if (target == b || target < 0 || target >= FHistory.size()) return;
    FHistory.move(b, target);
    // Taken before the rebuild, which deletes the item. The row is then found again by its text,
    // so repeated key presses keep moving the same folder.
    const QString keep = folderOfItem(item);
    DoHistoryUpdate();
    for (int i = 0; i < vtHistory->topLevelItemCount(); ++i)
        if (vtHistory->topLevelItem(i)->text(0) == keep) vtHistory->setCurrentItem(vtHistory->topLevelItem(i));
}

void TChangeDirForm::aHistoryCopyToClipboardExecute() {
    QString text;
    for (int i = 0; i < vtHistory->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = vtHistory->topLevelItem(i);
        if (!item->isSelected()) continue;
        QString folder = folderOfItem(item);
        if (folder.contains(u' ')) folder = u'"' + folder + u'"';
        // Each folder is preceded by a line break, and the trim below removes the first one. "/a/"
        // and "/b c/" thus become two lines, the second in quotation marks because of its space.
        text += QStringLiteral("\r\n") + folder;
    }
    text = text.trimmed();
    // With nothing selected the clipboard keeps what it holds.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TChangeDirForm::aHistoryPasteToClipboardExecute() {
    const QString text = QApplication::clipboard()->text().trimmed();
    if (text.isEmpty()) return;
    // The lines are taken as they are, folders that do not exist (yet) too: only
    // duplicates are left out. The view marks a folder it cannot reach, and
    // choosing one asks first.
    for (QString line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
        line = line.trimmed();
        // FHistory grows inside the loop, so a line that occurs twice in the pasted text is added
        // only once. The new entries stay in memory until the history is saved.
        if (line.isEmpty() || containsCi(FHistory, line)) continue;
        FHistory << line;
    }
    DoHistoryUpdate();
}

void TChangeDirForm::cbBranchesChange() {
    const int number = cbBranches->currentData().toInt();
    showBranchActions(number != 0);
    if (number == Store.Current) return;
    // Must come before DoHistoryLoad, which reads the history of Store.Current. The choice is
    // stored at once where it can be, so the next opening starts with this branch.
    Store.SetCurrent(number);
    DoHistoryLoad();
    DoHistoryUpdate();
}

void TChangeDirForm::aBranchAddExecute() {
    try {
        TChangeDirBranchNameForm dialog; // the default branch's name counts as taken
        dialog.OnValidate = [this](const QString& name, bool& valid) { valid = Store.IndexOfName(name) < 0; };
        if (!dialog.Execute()) return;
        // Makes the new branch current, so the DoHistorySave below writes to its key and not to
        // that of the branch shown before. No reload is needed, since the list on screen is the
        // one being saved.
        Store.AddBranch(dialog.GetName());
        fillBranches();
        DoHistorySave(); // the new branch starts as a copy of the history shown
    } catch (...) { raiseHere("aBranchAddExecute"); }
}

void TChangeDirForm::aBranchRenameExecute() {
    try {
        const int number = cbBranches->currentData().toInt();
        if (number == 0) return;
        TChangeDirBranchNameForm dialog; // its own name in another letter case is fine
        dialog.OnValidate = [this, number](const QString& name, bool& valid) {
            // The lookup gives a position, from which the number is read: a match with the same
            // number is the branch's own name. Branch 3 may go from "Test" to "TEST", but not to
            // the name of branch 4.
            const int other = Store.IndexOfName(name);
            valid = other < 0 || Store.Branches[size_t(other)].Number == number;
        };
        dialog.SetName(cbBranches->currentText());
        if (!dialog.Execute()) return;
        Store.RenameBranch(number, dialog.GetName());
        fillBranches();
    } catch (...) { raiseHere("aBranchRenameExecute"); }
}

void TChangeDirForm::aBranchDelExecute() {
    try {
        const int number = cbBranches->currentData().toInt();
        if (number == 0) return;
        // the branch's history goes for good: ask first
        const auto answer = uikit::dialogs().messageBox(
            this, QMessageBox::Question, windowTitle(),
            QStringLiteral("Удалить раздел \"%1\" вместе с его историей каталогов?").arg(cbBranches->currentText()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return;
        Store.DeleteBranch(number);
        // Filling the list raises no branch change, so the history of the default branch, now
        // current, has to be loaded and shown explicitly.
        fillBranches();
        DoHistoryLoad();
        DoHistoryUpdate();
    } catch (...) { raiseHere("aBranchDelExecute"); }
}

void TChangeDirForm::DoHistoryDirMoveToBranch(bool move) {
    try {
        QStringList names;
        for (const auto& b : Store.Branches) names << b.Name;
        TChoiseDirBranchNameForm dialog;
        dialog.setWindowTitle(move ? QStringLiteral("Перемещение каталога в другой раздел")
                                   : QStringLiteral("Копирование каталога в другой раздел"));
        dialog.SetNames(names.join(u'\n'));
        if (!dialog.Execute()) return;
        const QString name = dialog.GetName();
        int index = Store.IndexOfName(name);
        const int keep = Store.Current;
        if (index < 0) {
            Store.AddBranch(name);
            // Put back before fillBranches, so the combo box stays on the branch whose history is
            // on screen. The index is looked up again because adding a branch sorts the list.
            Store.Current = keep;
            index = Store.IndexOfName(name);
            fillBranches();
        }
        const int target = Store.Branches[size_t(index)].Number;
        // Read without the fallback: otherwise a target that has no history yet would take in all
        // folders of the old key when it is saved below.
        QStringList list = Store.LoadHistory(target, false);
        QList<QTreeWidgetItem*> selected;
        for (int i = 0; i < vtHistory->topLevelItemCount(); ++i)
            if (vtHistory->topLevelItem(i)->isSelected()) selected << vtHistory->topLevelItem(i);
        for (QTreeWidgetItem* item : selected)
            if (!containsCi(list, folderOfItem(item))) list << folderOfItem(item);
        // The target is written before anything is removed. If that fails, the exception skips the
        // removal and the folder stays in the current list.
        Store.SaveHistory(target, list);
        if (move) aHistoryDirDelExecute();
    } catch (...) { raiseHere("DoHistoryDirMoveToBranch"); }
}

} // namespace qimexch

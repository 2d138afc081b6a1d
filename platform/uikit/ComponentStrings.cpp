/*
 * Keeps a string list and the widget that owns it equal in both directions. Signals of a list box,
 * combo box or memo run Pull, which copies what Shown reads into the list; the list's OnChange
 * runs Push, which hands its strings to Show. FSyncing is up during either copy, so the echo it
 * causes returns at once instead of looping. Both directions narrow the change to one middle
 * range, and ComponentStrings hands out the list, which it stores in a property of the component.
 */
#include "uikit/ComponentStrings.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace uikit {

namespace {
const char kStringsProperty[] = "qim_strings";

// The part of two lists that differs: the length of their common start and of their common end
// (not overlapping the start).
std::pair<int, int> differing(const QStringList& a, const QStringList& b) {
    const int n = int(std::min(a.size(), b.size()));
    int head = 0;
    while (head < n && a[head] == b[head]) ++head;
    // The end may not reach into the start: for [x, x] against [x] head is 1 and tail stays 0, so
    // one string goes and none comes; an unbounded tail would make the added count -1.
    int tail = 0;
    while (tail < n - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    return {head, tail};
}

QList<QRadioButton*> radios(const QGroupBox* g) { return g->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly); }

} // namespace

// '&Save && Exit' becomes 'Save & Exit'; a lone '&' at the very end is dropped too.
QString CaptionText(const QString& s) {
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'&') {
            if (i + 1 < s.size() && s[i + 1] == u'&') out += u'&', ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

TComponentStrings::TComponentStrings(QObject* component) : QObject(component) {
    auto watch = [this](QAbstractItemModel* m) {
        for (auto sig : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(m, sig, this, [this] { Pull(); });
        connect(m, &QAbstractItemModel::dataChanged, this, [this] { Pull(); });
        connect(m, &QAbstractItemModel::modelReset, this, [this] { Pull(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { Pull(); });
        connect(m, &QAbstractItemModel::rowsMoved, this, [this] { Pull(); });
    };
    if (auto* l = qobject_cast<QListWidget*>(component)) watch(l->model());
    if (auto* c = qobject_cast<QComboBox*>(component)) watch(c->model());
    if (auto* m = qobject_cast<QPlainTextEdit*>(component))
        connect(m, &QPlainTextEdit::textChanged, this, [this] { Pull(); });
    // Filled before OnChange is set, so taking over the component's first strings sends nothing
    // back.
    Pull();
    OnChange = [this] { Push(); };
}

QStringList TComponentStrings::Shown() const {
    QStringList out;
    QObject* c = parent();
    if (auto* l = qobject_cast<QListWidget*>(c)) {
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        for (int i = 0; i < b->count(); ++i) out << b->itemText(i);
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
        // The Caption property keeps the accelerator marks that the button's text has lost, so it
        // is preferred.
        for (QRadioButton* r : radios(g))
            out << (r->property("Caption").isValid() ? r->property("Caption").toString() : r->text());
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        // Split by the list class itself, so that both sides of a comparison cut the text into
        // lines by the same rules.
        rtl::TStringList lines;
        lines.SetText(m->toPlainText());
        out = lines.ToQStringList();
    }
    return out;
}

void TComponentStrings::Show(const QStringList& items) {
    const QStringList now = Shown();
    if (now == items) return;
    const auto [head, tail] = differing(now, items);
    // For [a, b, c] to become [a, x, y, c], head and tail are both 1: one string goes and two
    // come.
    const int gone = int(now.size()) - head - tail, added = int(items.size()) - head - tail;
    QObject* c = parent();
    if (auto* l = qobject_cast<QListWidget*>(c)) {
        const bool checks = l->property("ClassName").toString() == QLatin1String("TCheckListBox");
        // takeItem gives up ownership, hence the delete; the next item moves up to head each time.
        for (int i = 0; i < gone; ++i) delete l->takeItem(head);
        for (int i = 0; i < added; ++i) {
            auto* it = new QListWidgetItem(items[head + i]);
            // Without a check state the item would show no box.
            if (checks) it->setCheckState(Qt::Unchecked);
            l->insertItem(head + i, it);
        }
    } else if (auto* b = qobject_cast<QComboBox*>(c)) {
        for (int i = 0; i < gone; ++i) b->removeItem(head);
        for (int i = 0; i < added; ++i) b->insertItem(head + i, items[head + i]);
    } else if (auto* g = qobject_cast<QGroupBox*>(c)) {
        // the buttons stand one under the other in the group, in the order of their creation:
        // those from the first change on are made again
        auto* layout = qobject_cast<QVBoxLayout*>(g->layout());
        if (!layout) {
            layout = new QVBoxLayout(g);
            layout->setContentsMargins(8, 0, 8, 0);
            layout->setSpacing(0);
        }
        const QList<QRadioButton*> old = radios(g);
        for (qsizetype i = head; i < old.size(); ++i) delete old[i];
        for (qsizetype i = head; i < items.size(); ++i) {
            auto* r = new QRadioButton(CaptionText(items[i]), g);
            // Shown reads this back. From the stripped text a caption with marks would look
            // changed at each Push, and its button would be rebuilt.
            r->setProperty("Caption", items[i]);
            layout->addWidget(r);
        }
    } else if (auto* m = qobject_cast<QPlainTextEdit*>(c)) {
        m->setPlainText(items.join(u'\n'));
    }
}

void TComponentStrings::Pull() {
    if (FSyncing) return;
    FSyncing = true;
    const QStringList shown = Shown(), mine = ToQStringList();
    if (shown != mine) {
        BeginUpdate();
        // A sorted list decides places itself, so the component's positions cannot be used and it
        // is refilled.
        if (Sorted()) {
            Clear();
            AddStrings(shown);
        } else {
            const auto [head, tail] = differing(mine, shown);
            for (int i = int(mine.size()) - head - tail; i > 0; --i) Delete(head);
            for (int i = 0; i < int(shown.size()) - head - tail; ++i) Insert(head + i, shown[head + i]);
        }
        EndUpdate();
    }
    // Lowered after EndUpdate, whose change notice would otherwise push the same strings back.
    FSyncing = false;
}

void TComponentStrings::Push() {
    if (FSyncing) return;
    FSyncing = true;
    try {
        Show(ToQStringList());
    } catch (...) {
        // Left up, the flag would stop both directions from then on.
        FSyncing = false;
        throw;
    }
    FSyncing = false;
}

TComponentStrings* ComponentStrings(QObject* component) {
    if (!component) return nullptr;
    // dynamic_cast, because the class has no Q_OBJECT for qobject_cast to go by.
    if (auto* kept = dynamic_cast<TComponentStrings*>(component->property(kStringsProperty).value<QObject*>()))
        return kept;
    const bool keeps = qobject_cast<QListWidget*>(component) || qobject_cast<QComboBox*>(component) ||
                       qobject_cast<QGroupBox*>(component) || qobject_cast<QPlainTextEdit*>(component);
    if (!keeps) return nullptr;
    // The component is the list's parent and frees it, so the pointer must not be kept longer than
    // the component.
    auto* list = new TComponentStrings(component);
    component->setProperty(kStringsProperty, QVariant::fromValue<QObject*>(list));
    return list;
}

} // namespace uikit

/*
 * Copies chosen properties of a window and its components to registry values and back, driven by
 * StoredProps. SaveProperties and LoadProperties walk that list in the same order, split each
 * entry at its first dot, find the object through component() and branch on the property name, so
 * a name treated specially in one needs its counterpart in the other. Entries take effect one by
 * one and build on earlier ones: a combo box's Items have to stand before its ItemIndex or Text.
 */
#include "uikit/PropStorage.h"

#include "registry/Registry.h"
#include "rtl/StringList.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QSplitter>

#include <algorithm>

namespace uikit {

QString ProgramRegistryKey() {
    QString exe = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (exe.isEmpty()) exe = QCoreApplication::applicationName();
    return QStringLiteral("Software\\") + exe;
}

namespace {

// A pane of a splitter gets its size through the splitter (a plain resize
// would be undone at its next layout): the pane after it, or the one before
// the last, gives or takes the difference.
void resizeWidget(QWidget* w, bool width, int size) {
    // Only the size along the splitter's axis goes through it: the width in a horizontal splitter,
    // the height in a vertical one. The other dimension, and a widget outside a splitter, take the
    // plain resize.
    auto* splitter = qobject_cast<QSplitter*>(w->parentWidget());
    if (!splitter || (splitter->orientation() == Qt::Horizontal) != width) {
        if (width)
            w->resize(size, w->height());
        else
            w->resize(w->width(), size);
        return;
    }
    // the sizes of the window as it stands now (a panel just shown, a placement just loaded)
    if (QLayout* layout = w->window()->layout()) layout->activate();
    QList<int> sizes = splitter->sizes();
    const int i = splitter->indexOf(w);
    // With three panes, pane 0 trades with pane 1 and pane 2 with pane 1. A lone pane gets j = -1
    // and a widget that is no pane i = -1; both leave before sizes is indexed.
    const int j = i + 1 < sizes.size() ? i + 1 : i - 1;
    if (i < 0 || j < 0) return;
    const int both = sizes[i] + sizes[j];
    // The pair keeps its sum, so the other panes are not asked to change. With panes of 200 and
    // 300, a size of 350 gives 350 and 150, and 600 is cut to 500 and 0.
    sizes[i] = std::clamp(size, 0, both);
    sizes[j] = both - sizes[i];
    splitter->setSizes(sizes);
}

} // namespace

TPropStorageEh::TPropStorageEh(QWidget* form) : QObject(form), form_(form) {
    setObjectName(QStringLiteral("PropStorageEh"));
}

// RegistryKey "Software\demo" and Section "Main" give "Software\demo\Main"; an empty Section adds
// no trailing backslash.
QString TPropStorageEh::FullKey() const {
    const QString root = RegistryKey.isEmpty() ? ProgramRegistryKey() : RegistryKey;
    return Section.isEmpty() ? root : root + u'\\' + Section;
}

// The window's own name matches in any case, while a child, looked for at every depth, must match
// exactly. Both callers skip entries with nothing before the dot, as an empty name would match an
// unnamed window.
QObject* TPropStorageEh::component(const QString& name) const {
    if (!form_) return nullptr;
    if (name == u"<P>" || name.compare(form_->objectName(), Qt::CaseInsensitive) == 0) return form_;
    return form_->findChild<QObject*>(name);
}

void TPropStorageEh::SaveProperties() {
    if (!form_) return;
    registry::TRegistry reg;
    if (!reg.OpenKey(FullKey(), true)) return;
    for (const QString& entry : StoredProps) {
        // "Edit1.Text" has its dot at 5 and splits into "Edit1" and "Text". Only the first dot
        // counts, so an object whose name contains a dot cannot be addressed.
        const qsizetype dot = entry.indexOf(u'.');
        if (dot <= 0) continue;
        QObject* obj = component(entry.left(dot));
        const QString prop = entry.mid(dot + 1);
        if (!obj) continue;
        if (prop == u"Placement") {
            auto* w = qobject_cast<QWidget*>(obj);
            if (!w) continue;
            // For a maximised window this is the geometry it returns to; geometry() alone would
            // store the maximised size as the ordinary one.
            const QRect g = w->normalGeometry().isValid() ? w->normalGeometry() : w->geometry();
            reg.WriteInteger(entry + QStringLiteral(".Left"), g.x());
            reg.WriteInteger(entry + QStringLiteral(".Top"), g.y());
            reg.WriteInteger(entry + QStringLiteral(".Width"), g.width());
            reg.WriteInteger(entry + QStringLiteral(".Height"), g.height());
            reg.WriteInteger(entry + QStringLiteral(".State"), w->isMaximized() ? 2 : 0);
        } else if (obj == form_ && (prop == u"Left" || prop == u"Top" || prop == u"Width" || prop == u"Height")) {
            // the position of the frame, the size of the client area (the normal ones when maximised)
            const bool normal = form_->isMaximized() && form_->normalGeometry().isValid();
            const QRect g = normal ? form_->normalGeometry() : form_->geometry();
            const QPoint p = normal ? g.topLeft() : form_->pos();
            reg.WriteInteger(entry, prop == u"Left"    ? p.x()
                                    : prop == u"Top"   ? p.y()
                                    : prop == u"Width" ? g.width()
                                                       : g.height());
        } else if (obj == form_ && prop == u"WindowState") {
            reg.WriteInteger(entry, form_->isMaximized() ? 2 : form_->isMinimized() ? 1 : 0);
        } else if (obj == form_ && prop == u"PixelsPerInch") {
            reg.WriteInteger(entry, form_->logicalDpiY());
        } else if (prop == u"ItemIndex") {
            // an index that selects nothing is never stored: it would empty the box at the next start
            if (auto* c = qobject_cast<QComboBox*>(obj))
                if (c->currentIndex() >= 0) reg.WriteInteger(entry, c->currentIndex());
        } else if (prop == u"Items") {
            if (auto* c = qobject_cast<QComboBox*>(obj)) {
                rtl::TStringList items;
                for (int i = 0; i < c->count(); ++i) items.Add(c->itemText(i));
                reg.WriteString(entry, items.CommaText());
            }
        } else if (prop == u"Text") {
            if (auto* e = qobject_cast<QLineEdit*>(obj))
                reg.WriteString(entry, e->text());
            else if (auto* c = qobject_cast<QComboBox*>(obj))
                reg.WriteString(entry, c->currentText());
            else
                reg.WriteString(entry, obj->property("text").toString());
        } else if (prop == u"Hint") {
            if (auto* w = qobject_cast<QWidget*>(obj)) reg.WriteString(entry, w->toolTip());
        } else if (prop == u"Checked") {
            if (auto* b = qobject_cast<QAbstractButton*>(obj)) reg.WriteBool(entry, b->isChecked());
        } else if (prop == u"Visible") {
            // isVisibleTo asks whether the widget would show if the window did, so saving from a
            // window already hidden does not record its components as hidden.
            if (auto* w = qobject_cast<QWidget*>(obj)) reg.WriteBool(entry, w->isVisibleTo(form_));
        } else if (prop == u"Width" || prop == u"Height") {
            if (auto* w = qobject_cast<QWidget*>(obj))
                reg.WriteInteger(entry, prop == u"Width" ? w->width() : w->height());
        } else {
            // An unknown name gives an invalid variant and writes nothing. Other values go out as
            // text, which setProperty in LoadProperties leaves Qt to convert to the property's
            // type.
            const QVariant v = obj->property(prop.toLatin1().constData());
            if (v.isValid()) reg.WriteString(entry, v.toString());
        }
    }
    reg.CloseKey();
}

void TPropStorageEh::LoadProperties() {
    if (!form_) return;
    registry::TRegistry reg;
    if (!reg.OpenKeyReadOnly(FullKey())) return;
    for (const QString& entry : StoredProps) {
        const qsizetype dot = entry.indexOf(u'.');
        if (dot <= 0) continue;
        QObject* obj = component(entry.left(dot));
        const QString prop = entry.mid(dot + 1);
        if (!obj) continue;
        // The try is inside the loop, so a value that fails to read costs its own entry and the
        // rest still load.
        try {
            if (prop == u"Placement") {
                auto* w = qobject_cast<QWidget*>(obj);
                const QString l = entry + QStringLiteral(".Left");
                if (!w || !reg.ValueExists(l)) continue;
                w->setGeometry(reg.ReadInteger(l), reg.ReadInteger(entry + QStringLiteral(".Top")),
                               reg.ReadInteger(entry + QStringLiteral(".Width")),
                               reg.ReadInteger(entry + QStringLiteral(".Height")));
                // The geometry is set before the state, so that it is what the window returns to
                // when it leaves the maximised state.
                if (reg.ValueExists(entry + QStringLiteral(".State")) &&
                    reg.ReadInteger(entry + QStringLiteral(".State")) == 2)
                    w->setWindowState(w->windowState() | Qt::WindowMaximized);
                continue;
            }
            if (!reg.ValueExists(entry)) continue;
            if (obj == form_ && (prop == u"Left" || prop == u"Top" || prop == u"Width" || prop == u"Height")) {
                // Each entry changes one number and takes its partner from the window as it
                // stands, so the four can come in any order and some may be missing.
                const int v = reg.ReadInteger(entry);
                if (prop == u"Left") form_->move(v, form_->y());
                if (prop == u"Top") form_->move(form_->x(), v);
                if (prop == u"Width") form_->resize(v, form_->height());
                if (prop == u"Height") form_->resize(form_->width(), v);
                continue;
            }
            if (obj == form_ && prop == u"WindowState") {
                // A saved 1 (minimised) comes back as the normal state; the mask keeps the
                // window's other state flags.
                const int v = reg.ReadInteger(entry);
                form_->setWindowState((form_->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized)) |
                                      (v == 2 ? Qt::WindowMaximized : Qt::WindowNoState));
                continue;
            }
            if (obj == form_ && prop == u"PixelsPerInch") continue; // kept for the record only
            if (prop == u"ItemIndex") {
                if (auto* c = qobject_cast<QComboBox*>(obj)) {
                    // an index that does not fit the list any more counts as none stored
                    const int i = reg.ReadInteger(entry);
                    // With three items, 0 to 2 are taken and 3 is ignored. If Items came later in
                    // StoredProps, its clear() would drop the choice made here.
                    if (i >= 0 && i < c->count()) c->setCurrentIndex(i);
                }
            } else if (prop == u"Items") {
                if (auto* c = qobject_cast<QComboBox*>(obj)) {
                    // the list comes back, the text being typed stays
                    const QString text = c->currentText();
                    rtl::TStringList items;
                    items.SetCommaText(reg.ReadString(entry));
                    c->clear();
                    for (int i = 0; i < items.Count(); ++i) c->addItem(items.Strings(i));
                    // Clearing the list and filling it can both change the edit text, so the text
                    // taken above is put back last.
                    if (c->isEditable()) c->setEditText(text);
                }
            } else if (prop == u"Text") {
                // In a combo box that is not editable, setCurrentText picks the item with that
                // text and changes nothing when there is none, so the list has to be filled first.
                if (auto* e = qobject_cast<QLineEdit*>(obj))
                    e->setText(reg.ReadString(entry));
                else if (auto* c = qobject_cast<QComboBox*>(obj))
                    c->setCurrentText(reg.ReadString(entry));
                else
                    obj->setProperty("text", reg.ReadString(entry));
            } else if (prop == u"Hint") {
                if (auto* w = qobject_cast<QWidget*>(obj)) w->setToolTip(reg.ReadString(entry));
            } else if (prop == u"Checked") {
                if (auto* b = qobject_cast<QAbstractButton*>(obj)) b->setChecked(reg.ReadBool(entry));
            } else if (prop == u"Visible") {
                if (auto* w = qobject_cast<QWidget*>(obj)) w->setVisible(reg.ReadBool(entry));
            } else if (prop == u"Width" || prop == u"Height") {
                if (auto* w = qobject_cast<QWidget*>(obj)) resizeWidget(w, prop == u"Width", reg.ReadInteger(entry));
            } else {
                obj->setProperty(prop.toLatin1().constData(), reg.ReadString(entry));
            }
        } catch (const std::exception&) {
            // a value of another type than expected is skipped
        }
    }
}

} // namespace uikit

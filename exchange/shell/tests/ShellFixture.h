#pragma once
// Helpers of the shell tests: configuration files, compiled modules, a
// dialog handler that records and answers, and test windows shaped as the
// document windows the shell opens by name.

#include "exchange/base/WindowRegistry.h"
#include "rtl/Exception.h"
#include "script/fsScript.h"
#include "support/Fm_Exception.h"
#include "uikit/Dialogs.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace shelltest {

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A configuration file of the given parameters (name, value) in order.
inline void writeConfig(const QString& path, const QList<QPair<QString, QString>>& params) {
    QString xml = QStringLiteral("<ROOT Version=\"2.0\">");
    for (const auto& p : params) {
        QString v = p.second;
        v.replace(u'&', QStringLiteral("&amp;"))
            .replace(u'"', QStringLiteral("&quot;"))
            .replace(u'<', QStringLiteral("&lt;"));
        xml += QStringLiteral("<NODE name=\"%1\" type=\"0\" value=\"%2\"/>").arg(p.first, v);
    }
    xml += QStringLiteral("</ROOT>");
    writeFile(path, xml.toUtf8());
}

inline void writeKind(const QString& path, const QString& kind, const QString& name) {
    writeConfig(path, {{QStringLiteral("Идентификатор конфигурации"), kind},
                       {QStringLiteral("Наименование конфигурации"), name}});
}

// Compiles a Pascal source into a module file.
inline void compileModule(const QString& path, const QString& source) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    fs::TfsScript s(fs::fsGlobalUnit());
    s.Lines = source.split(u'\n');
    ASSERT_TRUE(s.Compile(path)) << s.ErrorMsg.toStdString() << " at " << s.ErrorPos.toStdString();
}

// Records every question and message; answers message boxes with the default
// button (or a queued answer) and dialogs with Accepted unless told.
struct RecordingDialogs : uikit::DialogHandler {
    QStringList messages; // "title|text"
    QStringList errors;   // texts of the error dialog
    QList<QMessageBox::StandardButton> answers;
    int dialogResult = QDialog::Accepted;
    QStringList dialogs; // object names of other dialogs run
    std::function<void(QDialog&)> onDialog;
    QString folderAnswer;
    bool folderConfirm = false;

    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) {
            errors << e->MessageText();
            return QDialog::Accepted;
        }
        dialogs << d.objectName();
        if (onDialog) onDialog(d);
        return dialogResult;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) override {
        messages << title + u'|' + text;
        if (!answers.isEmpty()) return answers.takeFirst();
        return def;
    }
    QString openFile; // the file an open-file dialog gives
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return openFile; }
    bool chooseFolder(QWidget*, const QString&, QString& folder) override {
        if (!folderConfirm) return false;
        folder = folderAnswer;
        return true;
    }
};

// A document window as the shell sees it: a format box "ComboBox", a list
// grid "DBGridList", the actions "aExecute" and "aRefresh".
class TestDocWindow : public QWidget {
    Q_OBJECT
public:
    TestDocWindow(const QString& name, QWidget* owner) : QWidget(owner, Qt::Window) {
        setObjectName(name);
        setAttribute(Qt::WA_DeleteOnClose);
        auto* lay = new QVBoxLayout(this);
        ComboBox = new QComboBox(this);
        ComboBox->setObjectName(QStringLiteral("ComboBox"));
        DBGridList = new QTableWidget(3, 1, this);
        DBGridList->setObjectName(QStringLiteral("DBGridList"));
        lay->addWidget(ComboBox);
        lay->addWidget(DBGridList);
        aExecute = new QAction(QStringLiteral("Выполнить"), this);
        aExecute->setObjectName(QStringLiteral("aExecute"));
        aRefresh = new QAction(QStringLiteral("Обновить"), this);
        aRefresh->setObjectName(QStringLiteral("aRefresh"));
        connect(aRefresh, &QAction::triggered, this, [this] { ++refreshes; });
        connect(aExecute, &QAction::triggered, this, [this] {
            ++executes;
            markedAtExecute = DBGridList->selectionModel()->selectedRows().size();
            formatAtExecute = ComboBox->currentText();
            if (onExecute) onExecute();
        });
    }
    QComboBox* ComboBox;
    QTableWidget* DBGridList;
    QAction* aExecute;
    QAction* aRefresh;
    int refreshes = 0;
    int executes = 0;
    int markedAtExecute = -1;
    QString formatAtExecute;
    std::function<void()> onExecute;
};

// Registers the test window under a class name ("TFmPlatPorUnload").
inline void registerTestWindow(const QString& className, const QStringList& formats = {},
                               std::function<void(TestDocWindow*)> made = {}) {
    qimexch::RegisterWindowClass(className, [className, formats, made](QWidget* owner) {
        auto* w = new TestDocWindow(className.mid(1), owner);
        w->ComboBox->addItems(formats);
        if (made) made(w);
        return w;
    });
}

} // namespace shelltest

#pragma once
// What the demo's window tools share: the dialog service (nobody is asked;
// questions get "yes" and are printed with the answer, errors are printed and
// kept) and the login with the session values the login window would read.
#include "QimLib/Kandri.h"
#include "rtl/ConsoleTool.h"
#include "rtl/DateUtils.h"
#include "rtl/Display.h"
#include "support/Un_Custom.h"
#include "support/Un_Tools.h"
#include "xmldom/XmlDom.h"
#include "support/Fm_Exception.h"
#include "uikit/Dialogs.h"

#include <QStringList>

namespace demo {

struct Unattended : uikit::DialogHandler {
    QStringList errors;
    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) {
            errors << e->MessageText();
            rtl::console::Print(stderr, QStringLiteral("  ошибка: ") + e->MessageText());
        }
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton def) override {
        QString flat = text;
        flat.replace(u'\r', u' ').replace(u'\n', u' ');
        const bool yes = buttons.testFlag(QMessageBox::Yes);
        rtl::console::Print(stdout, QStringLiteral("  «") + title + QStringLiteral("»: ") + flat.simplified() +
                                        (yes ? QStringLiteral(" — да") : QString()));
        return yes ? QMessageBox::Yes : def;
    }
};

// What a window tool does before its application object exists: the usage
// on -h or --help, which needs no display (the exit code; -1 when the tool
// goes on).
inline int BeforeApplication(int argc, char** argv, const QString& tool, const QString& usage) {
    for (int i = 1; i < argc; ++i)
        if (rtl::console::IsHelpOption(QString::fromLocal8Bit(argv[i]))) return rtl::console::Help(tool, usage);
    return -1;
}

// Logs in to the server of the settings file for today and budget 10, reads
// the server's version and the user's id, and makes configFolder the
// configuration folder; the operating date.
inline rtl::TDateTime LoginForWindows(const QString& ini, const QString& user, const QString& password,
                                      const QString& configFolder) {
    const rtl::TDateTime workDate = rtl::Date();
    qimlib::InitializeServer(user, password, ini, workDate, 10);
    qimlib::Work_Date = workDate;
    qimlib::Budget_Id = QStringLiteral("10");
    qimlib::Budget_Year = rtl::FormatDateTime(QStringLiteral("yyyy"), workDate);
    xmldom::Document reply;
    reply.loadXML(qimlib::ExecXML(QStringLiteral("<EXCHVERSION action=\"version\"/>")));
    zembo::Qim_Version = reply.documentElement().getAttribute(QStringLiteral("QIM_VERSION"));
    qimlib::User_Id = reply.documentElement().getAttribute(QStringLiteral("USER_ID")).toLongLong();
    zembo::DirConfig = configFolder;
    return workDate;
}

} // namespace demo

#include "support/Un_Exception.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <mutex>

#include "rtl/ConsoleTool.h"
#include "rtl/Exception.h"
#include "support/Fm_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"
#include "uikit/ExceptionHook.h"
#include "xmldom/XmlDom.h"

namespace zembo {

namespace {
IScriptErrorSource* g_script = nullptr;
bool g_dialogLogs = true;
QString& stackFileSlot() {
    static QString s;
    return s;
}

// The server puts its texts into CDATA sections; an element without one
// (a hand-written reply, a script's Raise of some XML) gives its plain text,
// so that the dialog never comes up empty.
QString firstCData(const xmldom::Document& doc, const QString& tag) {
    const xmldom::NodeList list = doc.getElementsByTagName(tag);
    const xmldom::Node element = list.item(0);
    if (element.isNull()) return QString();
    for (xmldom::Node child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        if (child.nodeType() == xmldom::NODE_CDATA_SECTION) return child.nodeValue();
    return element.text();
}

// The main text of an error XML: its MESSAGE, or the whole text when that
// says nothing.
QString mainText(const xmldom::Document& doc, const QString& whole) {
    const QString message = firstCData(doc, QStringLiteral("MESSAGE"));
    return message.trimmed().isEmpty() ? whole : message;
}

QString textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) { return rtl::CurrentExceptionText(); }
}
} // namespace

IScriptErrorSource::~IScriptErrorSource() = default;

void SetScriptErrorSource(IScriptErrorSource* source) { g_script = source; }
IScriptErrorSource* ScriptErrorSource() { return g_script; }

void SetErrorDialogLogs(bool on) { g_dialogLogs = on; }
bool ErrorDialogLogs() { return g_dialogLogs; }

QString ScriptStackFileName() {
    if (!stackFileSlot().isEmpty()) return stackFileSlot();
    // beside the program as the log is, or in the user's data folder
    return ProgramFileName(QStringLiteral("ScriptStack.xml"), true);
}

void SetScriptStackFileName(const QString& fileName) { stackFileSlot() = fileName; }

ErrorTexts SplitErrorMessage(const QString& message) {
    ErrorTexts t;
    xmldom::Document doc;
    if (doc.loadXML(message)) {
        t.message = mainText(doc, message);
        t.details = firstCData(doc, QStringLiteral("ALTERMSG"));
        return t;
    }
    t.message = message;
    // A server's error reply inside a longer text (under the location
    // headers of the routines it passed): its message takes the reply's place.
    static const QRegularExpression reply(QStringLiteral("<ERROR[\\s>].*</ERROR>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = reply.match(message);
    if (m.hasMatch() && doc.loadXML(m.captured())) {
        t.message.replace(m.capturedStart(), m.capturedLength(), mainText(doc, m.captured()));
        t.details = firstCData(doc, QStringLiteral("ALTERMSG"));
    }
    return t;
}

void ShowException(const QString& message) noexcept {
    try {
        ErrorTexts texts;
        try {
            texts = SplitErrorMessage(message);
        } catch (...) { texts = ErrorTexts{message, QString()}; }
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            // No windows in this process: the text goes to the error output, a line break
            // inside a name it quotes starting no line of its own.
            std::fprintf(stderr, "%s\n", rtl::console::MessageLines(texts.message).toLocal8Bit().constData());
            return;
        }
        TFmException dialog(QApplication::activeWindow());
        dialog.SetMessage(texts.message);
        dialog.SetAlterMessage(texts.details);
        dialog.FormShow();
        uikit::dialogs().execDialog(dialog);
    } catch (...) { std::fprintf(stderr, "%s\n", rtl::console::MessageLines(message).toLocal8Bit().constData()); }
}

void ShowException(const std::exception& error) noexcept {
    QString text;
    try {
        text = rtl::ExceptionText(error);
    } catch (...) {}
    ShowException(text);
}

void ShowException(std::exception_ptr error) noexcept {
    if (!error) return;
    QString text;
    try {
        text = textOf(error);
    } catch (...) {}
    ShowException(text);
}

TApplicationException::TApplicationException(QObject* owner) : QObject(owner) {
    uikit::setExceptionHandler([this](std::exception_ptr e) { OnExecuteException(nullptr, e); });
}

TApplicationException::~TApplicationException() { uikit::setExceptionHandler({}); }

void TApplicationException::OnExecuteException(QObject* /*sender*/, std::exception_ptr error) { ShowException(error); }

} // namespace zembo

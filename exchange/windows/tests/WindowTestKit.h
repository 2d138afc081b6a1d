#pragma once
// What the document-window tests share.
//
// A dialog handler for window tests: every message box and error dialog is
// recorded as "title|text" (errors as "error|text") and never shown; a
// question is answered with `answer` when the box offers it.
#include "registry/Registry.h"
#include "support/Fm_Exception.h"
#include "support/Un_Tools.h"
#include "uikit/Dialogs.h"

#include <QDialog>
#include <QMessageBox>
#include <QStringList>

struct RecordingDialogs : uikit::DialogHandler {
    QStringList messages;
    QMessageBox::StandardButton answer = QMessageBox::Yes;

    int execDialog(QDialog& d) override {
        if (auto* e = qobject_cast<zembo::TFmException*>(&d)) messages << QStringLiteral("error|") + e->MessageText();
        return QDialog::Rejected;
    }
    QMessageBox::StandardButton messageBox(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton def) override {
        messages << title + u'|' + text;
        return buttons.testFlag(answer) ? answer : def;
    }
};

// Each test opens its windows without the settings an earlier one left in
// the user's store.
inline void ForgetUserWindowSettings() {
    registry::TRegistry reg;
    reg.DeleteKey(QStringLiteral("\\") + zembo::GetDefaultRegPath(false));
}

// An exchange script that writes a one-line file per packet (H|packet|count)
// and records the packet in the archive.
inline const char* const kHeaderLineScript = R"(
function Unload(XML: Variant): Boolean;
var
  L: TStringList;
  Root: Variant;
begin
  Root := XML.documentElement;
  L := TStringList.Create;
  try
    L.Add('H|' + Root.getAttribute('EXCH_PACKET') + '|' + Root.getAttribute('COUNT'));
    L.SaveToFile(Root.getAttribute('PATH_OUTPUT') + '/P' + Root.getAttribute('EXCH_PACKET') + '.txt');
  finally
    L.Free;
  end;
  Move_To_Arhiv(XML);
  Result := True;
end;
)";

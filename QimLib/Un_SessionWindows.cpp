// Wires the windows of server access into the session code: the login, the
// re-login, the confirmation of ignorable errors and the connection choice.
// The application shell calls it once at start; without it (tests, batch
// runs) the session code never opens a window.
#include "QimLib/Fm_QimException.h"
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Form_ClientIniParamsEx.h"
#include "QimLib/Kandri.h"

namespace qimlib {

void InstallSessionWindows() {
    TSessionUi& ui = SessionUi();
    ui.Login = [](const QString& settingsFile) { return QimLogin(settingsFile); };
    ui.Relogin = [] { return QimReloginLogin(); };
    ui.ConfirmIgnore = [](const QString& message) { return ConfirmIgnorableError(message); };
    ui.ChooseConnection = [](const QString& settingsFile, const QString& currentText, TConnectionsFile& connections) {
        return TClientIniParamsExForm::ChoiceClientIniParams(settingsFile, currentText, connections);
    };
}

} // namespace qimlib

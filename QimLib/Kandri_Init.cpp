// Library load of the server access unit: the shared query, the chosen
// budget tree of the year-less value, the dataset cache list. Runs when the
// application object is made (or at once when the library is loaded later),
// because the registry key is named after the program.
#include "QimLib/Fm_QimLogin.h"
#include "QimLib/Kandri.h"
#include "QimLib/Kandri_DataSetCaches.h"

#include <QCoreApplication>

namespace qimlib {

void KandriInitialization() {
    ClientIniParams();
    Query();
    Budget_Year.clear();
    try {
        RestoreBudgetTree();
    } catch (...) {
        // an unreadable registry store must not stop the program from starting
        FBudgetTree.clear();
    }
    vClientDataSetCaches();
}

namespace {

void KandriStartup() { KandriInitialization(); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(KandriStartup)

} // namespace qimlib

#include "exchange/shell/QimExchangeApp.h"
#include "server/LocalTransport.h"

int main(int argc, char** argv) {
    // Settings that name a "local:" database run the server in this process.
    qimserver::RegisterLocalTransport();
    return qimexch::ProgramEntry(argc, argv);
}

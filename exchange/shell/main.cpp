// QimExchange: the document-exchange client.
#include "exchange/shell/QimExchangeApp.h"

int main(int argc, char** argv) { return qimexch::ProgramEntry(argc, argv); }

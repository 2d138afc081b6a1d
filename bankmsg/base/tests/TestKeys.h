// Key folders of a sender and a receiver under one throw-away CA.
#pragma once

#include <QString>

namespace paxel::test {

extern const char* const kOidZK;
extern const char* const kOidKA;
extern const char* const kOidEnc;

struct KeyFolders {
    QString sender;   // ZK and KA keys; knows the CA and the receiver
    QString receiver; // encryption key (also KA); knows the CA
    QString outsider; // a key of another CA
};

// Made once per process in a temporary folder.
const KeyFolders& MakeKeyFolders();

// Points the library at a folder and starts the engine afresh.
void UseKeyFolder(const QString& folder);

} // namespace paxel::test

// Key folders of a sender and a receiver under one throw-away CA.
#pragma once

#include <QString>

namespace paxel::test {

extern const char* const kOidZK;
extern const char* const kOidKA;
extern const char* const kOidEnc;
extern const char* const kOidBank; // the bank's own signing OID (none of ours)

struct KeyFolders {
    QString sender;   // ZK and KA keys; knows the CA and the receiver
    QString receiver; // encryption key (also KA); knows the CA
    QString outsider; // a key of another CA
    QString bank;     // the bank's own key, its certificate self-made and trusted by the receiver
    QString locked;   // the sender's keys, password-protected
};

// Made once per process in a temporary folder.
const KeyFolders& MakeKeyFolders();

// Points the library at a folder and starts the engine afresh.
void UseKeyFolder(const QString& folder);

} // namespace paxel::test

// Demo and fixture data for the stand-in's database.
#pragma once

#include <QDate>
#include <QString>

namespace qimserver {

class StandInServer;

// The most payment orders one demo database holds (their ids and those of
// the attachments and credit rows stay apart up to this many).
constexpr int kMaxDemoPayOrders = 1000000;

struct DemoOptions {
    QDate operDate = QDate::currentDate(); // operating date of the budgets and the orders
    int payOrders = 5000;                  // payment orders of the operating date
    unsigned seed = 20251231;              // same seed, same data
    QString user = QStringLiteral("demo"); // login of the demo user (id 1)
    QString password = QStringLiteral("demo");
    int otherDocuments = 0; // documents of each other unloaded type (notices, requests, schedules, ...)
};

// Fills an empty database: budgets, users with rights, organisations,
// accounts, banks, dictionaries, classifiers, payment orders in realistic
// states with lines, payment rolls and statement attachments.
void createDemoData(StandInServer& server, const DemoOptions& options);

// The documents of the other unloaded types, options.otherDocuments of each,
// ready to unload on the operating date in budget 10 (status 16, not in the
// archive): notices with their lines (classes 114 and 198), target grant
// operations with lines (12002), cancellation requests (182), AU/BU cash
// requests as titles with their documents (194, 195), returns (43, 80, 75)
// and expenditure schedules with registries (148, 149). Called by
// createDemoData; on its own it adds them to a database that holds the
// demo's dictionaries and organisations.
void createOtherDemoDocuments(StandInServer& server, const DemoOptions& options);

// Puts the documents of createOtherDemoDocuments in the states their unload
// windows list: institution documents in status 86 on personal accounts of
// type 5 (new accounts of the institutions, held by the demo user), requests
// for special funds in status 13 as tax payments with a budget order and a
// source request beside each (all three in status 13), subsidy operations in 58,
// six decodings of unspent funds, and the payers' and institutions' accounts
// on returns, notices, cancellation requests and registries of schedules.
void readyOtherDemoDocumentsForWindows(StandInServer& server);

// Adds (or replaces) a user with the digest of the password and the given
// budgets (full access).
void addUser(StandInServer& server, long long id, const QString& login, const QString& password,
             const QString& realName, const QList<long long>& budgets);

} // namespace qimserver

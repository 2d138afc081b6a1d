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
};

// Fills an empty database: budgets, users with rights, organisations,
// accounts, banks, dictionaries, classifiers, payment orders in realistic
// states with lines, payment rolls and statement attachments.
void createDemoData(StandInServer& server, const DemoOptions& options);

// Adds (or replaces) a user with the digest of the password and the given
// budgets (full access).
void addUser(StandInServer& server, long long id, const QString& login, const QString& password,
             const QString& realName, const QList<long long>& budgets);

} // namespace qimserver

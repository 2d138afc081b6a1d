#pragma once
// A desktop's session manager as the program meets it at a logout: it listens
// on this machine's local ICE transport only, takes the program's
// registration, sends the logout's save request with leave to ask the user,
// grants each request to ask at once, and keeps what the program answered.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace shelltest {

class SessionManager {
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    bool ok() const { return !FAddress.isEmpty(); }
    QString Reason() const { return FReason; }
    // The value of SESSION_MANAGER for the program.
    QString Address() const { return FAddress; }
    // Takes what comes (connections, messages) for up to ms or until done()
    // is true; returns done().
    bool Pump(int ms, const std::function<bool()>& done);
    // How many programs registered so far (the last one is the one spoken to).
    int Registrations() const { return FRegistrations; }
    // The logout's request: save, the session ends, the user may be asked.
    void RequestLogout();
    // A save of the session that ends nothing (a checkpoint), the user may be asked.
    void RequestCheckpoint();
    // The logout decided: the program is to end now.
    void Die();
    // Tells the program the logout is off (after it cancelled it).
    void LogoutCancelled();
    // What the program said, in order: "interact-request", "interact-done
    // cancel=1", "save-done success=0", "close".
    QStringList Events;

private:
    friend struct SessionManagerCallbacks;
    void* FClient = nullptr; // SmsConn
    std::vector<void*> FClients; // every client's SmsConn not cleaned up yet
    void CleanUpClientsOf(void* ice); // the clients of a connection that failed (IceConn)
    int FRegistrations = 0;
    QString FAddress, FReason;
};

} // namespace shelltest

/*
 * Plays the session manager's side of the X session protocol inside the test process, over ICE
 * connections. The constructor starts the library and opens the listeners; from then on nothing
 * arrives unless Pump runs, since it alone accepts connections and reads messages. Reading a
 * message makes the library call the static callbacks, which record answers in Events and keep the
 * client handles up to date. The request methods only send to the last registered client, so a
 * test sends, then pumps until the answer shows. Listeners and connections are shared by the whole
 * process, which leaves room for one listening object at a time.
 */
#include "SessionManager.h"

#include <QElapsedTimer>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <vector>

namespace shelltest {

namespace {
// The library is given no manager data, so the static callbacks reach the object through this
// pointer; they check it because it is null outside an object's life.
SessionManager* current = nullptr;
int listenCount = 0;
IceListenObj* listenObjs = nullptr;
std::vector<IceConn> connections;

// A program that ends (killed by the test) is a closed connection, not the end of the test.
void noExit(IceConn) {}

// Only a program of this machine, on its local transport, is let in: the
// stand-in listens on TCP too (ICE opens every transport), and asks no cookie.
Bool localOnly(char* host) { return host && std::strncmp(host, "local/", 6) == 0; }
} // namespace

struct SessionManagerCallbacks {
    static Status registerClient(SmsConn conn, SmPointer, char*) {
        // The generated id is malloc'ed and may be null, in which case a fixed id is sent; free
        // accepts null too.
        char* id = SmsGenerateClientID(conn);
        const Status s = SmsRegisterClientReply(conn, id ? id : const_cast<char*>("qim-test-client"));
        std::free(id);
        if (current) {
            current->FClient = conn;
            ++current->FRegistrations;
        }
        return s;
    }
    static void interactRequest(SmsConn conn, SmPointer, int) {
        if (current) current->Events << QStringLiteral("interact-request");
        SmsInteract(conn); // granted at once: the only client
    }
    static void interactDone(SmsConn, SmPointer, Bool cancel) {
        if (current) current->Events << QStringLiteral("interact-done cancel=%1").arg(cancel ? 1 : 0);
    }
    static void saveRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
    static void phase2Request(SmsConn conn, SmPointer) { SmsSaveYourselfPhase2(conn); }
    static void saveDone(SmsConn, SmPointer, Bool success) {
        if (current) current->Events << QStringLiteral("save-done success=%1").arg(success ? 1 : 0);
    }
    static void closeConnection(SmsConn conn, SmPointer, int count, char** reasons) {
        if (current) {
            current->Events << QStringLiteral("close");
            // Requests do nothing after this until another program registers, even if an earlier
            // one is still connected.
            if (current->FClient == conn) current->FClient = nullptr;
            // Forgotten before the cleanup below, so that the destructor does not clean up the
            // same handle twice.
            std::erase(current->FClients, static_cast<void*>(conn));
        }
        SmFreeReasons(count, reasons);
        SmsCleanUp(conn);
    }
    // The callback owns the properties and their array; both are freed, as nothing is stored, and
    // getProperties accordingly returns none.
    static void setProperties(SmsConn, SmPointer, int count, SmProp** props) {
        for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
        std::free(props);
    }
    static void deleteProperties(SmsConn, SmPointer, int count, char** names) {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
    static void getProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }
    // Runs when a client opens the session protocol, before it registers. Each bit in the mask
    // needs its callback set below; the two lists must change together.
    static Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* c, char**) {
        if (current) current->FClients.push_back(conn);
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
                SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
                SmsGetPropertiesProcMask;
        c->register_client.callback = registerClient;
        c->interact_request.callback = interactRequest;
        c->interact_done.callback = interactDone;
        c->save_yourself_request.callback = saveRequest;
        c->save_yourself_phase2_request.callback = phase2Request;
        c->save_yourself_done.callback = saveDone;
        c->close_connection.callback = closeConnection;
        c->set_properties.callback = setProperties;
        c->delete_properties.callback = deleteProperties;
        c->get_properties.callback = getProperties;
        return 1;
    }
};

SessionManager::SessionManager() {
    char error[256] = {};
    // Static, so the library is initialised once per process and later objects reuse the result.
    static const bool initialised =
        SmsInitialize("QimExchangeTest", "1.0", SessionManagerCallbacks::newClient, nullptr, localOnly, sizeof error,
                      error) != 0;
    if (!initialised) {
        FReason = QStringLiteral("the session manager library did not start: ") + QString::fromLocal8Bit(error);
        return;
    }
    // Listeners still held by another object stop this before the call could overwrite them.
    if (listenObjs || !IceListenForConnections(&listenCount, &listenObjs, sizeof error, error)) {
        FReason = QStringLiteral("no ICE transport to listen on: ") + QString::fromLocal8Bit(error);
        return;
    }
    current = this;
    IceSetIOErrorHandler(noExit);
    // a program that ended while it was spoken to is an I/O error of its connection, not the end
    // of the test process
    ::signal(SIGPIPE, SIG_IGN);
    for (int i = 0; i < listenCount; ++i) {
        IceSetHostBasedAuthProc(listenObjs[i], localOnly);
        char* address = IceGetListenConnectionString(listenObjs[i]);
        if (address && std::strncmp(address, "local/", 6) == 0 && FAddress.isEmpty())
            FAddress = QString::fromLocal8Bit(address);
        std::free(address);
    }
    if (FAddress.isEmpty()) FReason = QStringLiteral("ICE offers no local transport here");
}

// Session handles go first because they rest on the ICE connections closed next. Resetting the
// listener list lets a later object listen again.
SessionManager::~SessionManager() {
    for (void* client : FClients) SmsCleanUp(static_cast<SmsConn>(client));
    FClients.clear();
    FClient = nullptr;
    for (IceConn c : connections) IceCloseConnection(c);
    connections.clear();
    if (listenObjs) IceFreeListenObjs(listenCount, listenObjs);
    listenObjs = nullptr;
    listenCount = 0;
    if (current == this) current = nullptr;
}

// Checks done() before each wait of at most 50 ms, so a condition met by a callback ends the loop
// promptly. With ms = 0 nothing is read.
bool SessionManager::Pump(int ms, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        std::vector<pollfd> fds;
        // Listeners come first, then connections: with 2 listeners, connection 1 is fds[3]. The
        // reads below rely on this order.
        for (int i = 0; i < listenCount; ++i) fds.push_back({IceGetListenConnectionNumber(listenObjs[i]), POLLIN, 0});
        for (IceConn c : connections) fds.push_back({IceConnectionNumber(c), POLLIN, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), 50) <= 0) continue;
        const size_t polled = connections.size(); // a connection accepted below was not polled yet
        for (int i = 0; i < listenCount; ++i) {
            if (!(fds[size_t(i)].revents & POLLIN)) continue;
            IceAcceptStatus status;
            if (IceConn c = IceAcceptConnection(listenObjs[i], &status); c && status == IceAcceptSuccess)
                connections.push_back(c);
        }
        std::vector<IceConn> gone;
        for (size_t k = 0; k < polled; ++k) {
            if (!(fds[size_t(listenCount) + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // The callbacks run inside this call, so Events and FClients may have changed when it
            // returns.
            const IceProcessMessagesStatus s = IceProcessMessages(connections[k], nullptr, nullptr);
            if (s == IceProcessMessagesIOError) {
                CleanUpClientsOf(connections[k]); // a program that died sent no close
                IceCloseConnection(connections[k]);
            }
            if (s != IceProcessMessagesSuccess) gone.push_back(connections[k]); // closed, freed by the library
        }
        // Removed only after the loop, since erasing earlier would shift the indices away from
        // fds. The pointers may already be freed and are merely compared.
        for (IceConn c : gone) std::erase(connections, c);
    }
    return done();
}

void SessionManager::CleanUpClientsOf(void* ice) {
    for (auto it = FClients.begin(); it != FClients.end();) {
        const SmsConn conn = static_cast<SmsConn>(*it);
        if (SmsGetIceConnection(conn) != static_cast<IceConn>(ice)) {
            ++it;
            continue;
        }
        if (FClient == conn) FClient = nullptr;
        // Erasing yields the next valid iterator; conn keeps the handle for the cleanup.
        it = FClients.erase(it);
        SmsCleanUp(conn);
    }
}

void SessionManager::RequestLogout() {
    // True announces a shutdown, which is the only difference from the checkpoint below; the last
    // False means the client need not hurry.
    if (FClient) SmsSaveYourself(static_cast<SmsConn>(FClient), SmSaveBoth, True, SmInteractStyleAny, False);
}

void SessionManager::RequestCheckpoint() {
    if (FClient) SmsSaveYourself(static_cast<SmsConn>(FClient), SmSaveBoth, False, SmInteractStyleAny, False);
}

void SessionManager::Die() {
    // The program's closing message is seen only in a later Pump, as "close" in Events.
    if (FClient) SmsDie(static_cast<SmsConn>(FClient));
}

void SessionManager::LogoutCancelled() {
    if (FClient) SmsShutdownCancelled(static_cast<SmsConn>(FClient));
}

} // namespace shelltest

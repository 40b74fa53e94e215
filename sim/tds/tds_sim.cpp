// tds-sim: a stand-in for the lock installation's SQL Server, for trying
// Wardlen's SQL Server path (FreeTDS, the T-SQL dialect, the stored
// procedures) without one. It speaks TDS 7.4 on a loopback port and runs what
// it is sent on the simulated installation's SQLite files. A test and
// integration tool, not a database: each connection is served on a thread of
// its own, with its own SQLite connection, as SQL Server serves them.
#include "SqlBrowser.h"
#include "TdsSession.h"

#include "common/ModuleFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Returns the exit status so that main can end with `return Usage()`: bad arguments print to
// stderr and give 2, --help prints to stdout and gives 0.
int Usage(std::ostream& out = std::cerr, int status = 2) {
    out << "usage: tds-sim --folder DIR [--port N] [--password TEXT] [--instance NAME]\n"
           "               [--encryption off|on|required] [--certificate FILE --key FILE]\n"
           "               [--write-certificate FILE] [--faults FILE] [--no-view-server-state]\n"
           "Serves the databases DIR/<name>.db (made by lockdb-sim init DIR) over TDS 7.4 on\n"
           "127.0.0.1:N (default 1433; 0 picks a free port) to the login Daskel with the\n"
           "password TEXT (default 3157). With --instance it is the named instance NAME and\n"
           "answers the SQL Server Browser's query for it on 127.0.0.1 UDP 1434, so that\n"
           "a client given HOST\\NAME without a port finds it.\n"
           "Encryption, with the certificate and key given (PEM; scripts/lock-server-certificate\n"
           "makes them), else, as SQL Server without one provisioned, a self-signed one for\n"
           "localhost and 127.0.0.1 made new at every start (--write-certificate writes the\n"
           "certificate in use as PEM to FILE): \"on\" (the default) encrypts the login of a\n"
           "client that can, everything for a client that asks (a client that asks for the\n"
           "login only gets the login only); \"required\" (SQL Server's Force Encryption)\n"
           "everything, and turns away a client that cannot; \"off\" nothing. Each login is\n"
           "reported with how it was encrypted, and sys.dm_exec_connections' encrypt_option\n"
           "says it to the session (--no-view-server-state: as to a login without VIEW SERVER\n"
           "STATE, whom SQL Server refuses that view with error 300). Stops on SIGINT or SIGTERM.\n"
           "--faults FILE: faults for tests, read again whenever FILE changes, one a line:\n"
           "  COUNT error NUMBER :: TEXT   (1205: a deadlock's victim, rolled back; 1222: lock wait)\n"
           "  COUNT stall MS :: TEXT\n"
           "  COUNT drop :: TEXT           (the connection ends without an answer)\n"
           "for the next COUNT statements or procedure calls whose text holds TEXT.\n";
    return status;
}

// Set by the stopper thread and read by the accept loop, hence atomic.
std::atomic<bool> g_stop{false};
std::atomic<int> g_listener{-1};
// The sockets of the connections being served, for a stop to end them.
std::mutex g_clientsMutex;
// Holds a descriptor from its accept until its thread closes it, guarded by g_clientsMutex.
std::set<int> g_clients;

// A connection served on a thread of its own, as SQL Server serves them.
// Every thread is joined, never left running: a thread still ending while
// the process exits would free its TLS state after OpenSSL's own clean-up.
struct Connection {
    std::thread thread;
    std::atomic<bool> done{false}; // the list keeps it in place until the thread is joined
};

// Joins only threads that have set `done`, their last step, so it hardly waits. Erasing from a
// std::list leaves the other elements where they are, which matters because running threads hold
// references to their own `done`.
void JoinFinished(std::list<Connection>& connections) {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

// Checks the options, makes the credentials, blocks the stop signals, opens the port and only then
// starts threads and accepts clients. Exit status 2 means unusable arguments, 1 a failed start and
// 0 a stop by signal.
int main(int argc, char** argv) {
    tdssim::ServerSettings settings;
    long port = 1433;
    std::string instance, certificateFile, keyFile, writeCertificateFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(std::cout, 0);
        if (a == "--no-view-server-state") {
            settings.viewServerState = false;
            continue;
        }
        // The options from here on take a value, so this one check covers every argv[++i] below.
        // Options without a value have to be handled above it.
        if (i + 1 >= argc) return Usage();
        if (a == "--folder") settings.folder = common::WithTrailingSeparator(argv[++i]);
        else if (a == "--password") settings.password = argv[++i];
        else if (a == "--instance") instance = argv[++i];
        else if (a == "--certificate") certificateFile = argv[++i];
        else if (a == "--key") keyFile = argv[++i];
        else if (a == "--write-certificate") writeCertificateFile = argv[++i];
        else if (a == "--faults") settings.faults = std::make_shared<tdssim::FaultPlan>(argv[++i]);
        else if (a == "--encryption") {
            const std::string mode = argv[++i];
            if (mode == "off") settings.encryption = tdssim::ServerEncryption::Off;
            else if (mode == "on") settings.encryption = tdssim::ServerEncryption::On;
            else if (mode == "required") settings.encryption = tdssim::ServerEncryption::Required;
            else return Usage();
        }
        else if (a == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // `*end` is not zero when characters follow the number, so "80x" is refused.
            if (*end || port < 0 || port > 65535) {
                std::cerr << "tds-sim: the port must be a number from 0 to 65535\n";
                return 2;
            }
        } else {
            return Usage();
        }
    }
    if (settings.folder.empty()) return Usage();
    // Certificate options that would have no effect are refused rather than ignored.
    if (settings.encryption == tdssim::ServerEncryption::Off &&
        !(certificateFile.empty() && keyFile.empty() && writeCertificateFile.empty())) {
        std::cerr << "tds-sim: --encryption off uses no certificate\n";
        return 2;
    }
    if (certificateFile.empty() != keyFile.empty()) {
        std::cerr << "tds-sim: --certificate and --key go together\n";
        return 2;
    }
    // Made once, before the port opens, and shared by all sessions through `settings`; an
    // unreadable certificate thus stops the start instead of failing the first client.
    if (settings.encryption != tdssim::ServerEncryption::Off) {
        try {
            settings.credentials = certificateFile.empty()
                                       ? std::make_shared<tdssim::TlsCredentials>()
                                       : std::make_shared<tdssim::TlsCredentials>(certificateFile, keyFile);
        } catch (const std::exception& e) {
            std::cerr << "tds-sim: " << e.what() << "\n";
            return 1;
        }
        if (!writeCertificateFile.empty()) {
            std::ofstream out(writeCertificateFile, std::ios::binary);
            out << settings.credentials->CertificatePem();
            // Flushing before the test brings write errors to light, such as a full disk; a file
            // that could not be opened fails here too.
            if (!out.flush()) {
                std::cerr << "tds-sim: cannot write the certificate to " << writeCertificateFile << "\n";
                return 1;
            }
        }
    }

    // A client or a reader of our output that went away is no reason to die.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, because new threads inherit the mask. The signals then
    // stay pending until the stopper's sigwait takes them; in a thread that had them unblocked
    // they would end the process at once.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run
    // still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 8) != 0) {
        std::cerr << "tds-sim: cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Reads the address back because with --port 0 the system chose the port; both the browser and
    // the line printed below need the real number.
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    // Has to be set before the stopper starts, which shuts down whatever descriptor it finds here.
    g_listener = listener;
    std::string browserError;
    if (!instance.empty() && !tdssim::StartBrowser(instance, ntohs(addr.sin_port), browserError)) {
        std::cerr << "tds-sim: cannot answer for instance " << instance << " on 127.0.0.1 UDP 1434: " << browserError
                  << "\n";
        return 1;
    }

    // A stop ends the wait for a connection and the connection being served.
    std::thread stopper([stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Set before the shutdowns, so that the accept loop, once woken, already sees the stop and
        // does not take it for a passing error.
        g_stop = true;
        ::shutdown(g_listener, SHUT_RDWR);
        std::lock_guard<std::mutex> lock(g_clientsMutex);
        // Shuts the sockets down without closing them: this wakes a blocked read, while closing is
        // left to the thread that owns the descriptor.
        for (const int client : g_clients) ::shutdown(client, SHUT_RDWR);
    });

    std::printf("tds-sim listening on 127.0.0.1:%u%s, databases in %s\n", ntohs(addr.sin_port),
                instance.empty() ? "" : (", instance " + instance).c_str(), settings.folder.c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for this line to learn
    // the port could wait forever.
    std::fflush(stdout);
    std::list<Connection> connections;
    while (!g_stop) {
        const int client = ::accept(listener, nullptr, nullptr);
        // Finished threads are collected whenever accept returns, so between clients a few may
        // remain in the list unjoined.
        JoinFinished(connections);
        if (client < 0) {
            if (g_stop) break;
            // A failed accept without a stop, for instance a client that gave up while queued,
            // does not end the server.
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(g_clientsMutex);
            g_clients.insert(client);
        }
        // Covers a client accepted just as the stop came. If the stopper went through the set
        // before this client was added, g_stop was already true and is seen here; otherwise the
        // stopper found the client itself.
        if (g_stop) ::shutdown(client, SHUT_RDWR);
        Connection& connection = connections.emplace_back();
        // The thread refers to `settings` and to `done` inside the list element, so both must
        // outlive it; joining before an element is erased and before main returns ensures that.
        connection.thread = std::thread([client, &settings, &done = connection.done] {
            try {
                tdssim::TdsSession(client, settings).Run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tds-sim: connection ended: %s\n", e.what());
            }
            {
                // Removing and closing happen under one lock. Otherwise the system could give the
                // number to a new connection while it was still in the set, and a stop would shut
                // down the wrong socket.
                std::lock_guard<std::mutex> lock(g_clientsMutex);
                g_clients.erase(client);
                ::close(client);
            }
            done = true;
        });
    }
    ::close(listener);
    // The stopper shuts down the sockets still in the set, so sessions waiting for their clients
    // wake up and these joins can finish.
    for (auto& connection : connections) connection.thread.join();
    // The loop ends only once g_stop is set, which the stopper does after sigwait, so this join
    // does not wait for another signal.
    stopper.join();
    std::printf("tds-sim stopped\n");
    return 0;
}

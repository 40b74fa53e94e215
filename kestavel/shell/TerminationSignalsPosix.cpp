#include "shell/TerminationSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace kestavel {

namespace {
sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void BlockTerminationSignals() {
    // A program started in the background by a shell inherits SIGINT
    // ignored, and an ignored signal never reaches sigwait: take both back.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationHandle WatchTerminationSignals() {
    int fds[2];
    if (::pipe(fds) != 0) return kNoTerminationHandle;
    std::thread([writeEnd = fds[1]] {
        sigset_t set = TerminationSet();
        int signal = 0;
        while (sigwait(&set, &signal) == 0) {
            const char byte = 1;
            if (::write(writeEnd, &byte, 1) != 1) break;
        }
    }).detach();
    return fds[0];
}

void RequestTermination() { ::kill(::getpid(), SIGTERM); }

void IgnoreSessionEnds() {}

} // namespace kestavel

/*
 * Blocks SIGINT and SIGTERM in the calling thread, then lets a detached thread collect the first
 * one with sigwait. Blocking must come first, so that later threads inherit the mask.
 */
#include "shell/TerminationSignals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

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
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchTerminationSignals(std::function<void()> onSignal) {
    std::thread([onSignal = std::move(onSignal)] {
        sigset_t set = TerminationSet();
        int signal = 0;
        if (sigwait(&set, &signal) == 0) onSignal();
    }).detach();
}

} // namespace kestavel

/* Preloaded into the service by the benchmark: counts its fsync and
 * fdatasync calls in a file both can see (KESTAVEL_BENCH_SYNCS names it),
 * then makes the call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

static _Atomic long* counter;

static void Count(void) {
    if (!counter) {
        const char* path = getenv("KESTAVEL_BENCH_SYNCS");
        if (!path) return;
        int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return;
        void* map = mmap(NULL, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) return;
        counter = (_Atomic long*)map;
    }
    atomic_fetch_add(counter, 1);
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    Count();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    Count();
    return real(fd);
}

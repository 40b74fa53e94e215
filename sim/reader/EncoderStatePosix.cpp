#include "EncoderState.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readersim {

// The whole read-change-write under an exclusive lock of encoder.lock; the
// new state replaces encoder.ini in one rename, so a driver killed in the
// middle of a write leaves the card as it was or as it became, never half.
void WithEncoderState(const std::string& folder, const std::function<bool(common::IniDocument&)>& change) {
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "encoder.ini";
    const std::string lockPath = folder + "encoder.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lockPath);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); } // also releases the lock
    } closer{lock};
    if (::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lockPath);
    std::string text;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) text.append(buf, n);
        std::fclose(in);
    }
    auto ini = common::IniDocument::Parse(text);
    if (!change(ini)) return;
    const std::string out = ini.Serialize();
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool ok = f && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (f) ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace readersim

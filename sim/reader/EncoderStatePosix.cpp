#include "EncoderState.h"

#include "common/DurableFile.h"
#include "common/FilePath.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readersim {

namespace {

// encoder.ini's text; empty when there is none yet.
std::string ReadStateText(const std::string& path) {
    if (auto text = common::ReadWholeFile(path)) return *text;
    if (!common::PathExists(path)) return {};
    throw std::runtime_error("cannot read " + path);
}

} // namespace

// Every change replaces the file in one rename, so a reader without the lock
// sees the state before a change or after it.
common::IniDocument ReadEncoderState(const std::string& folder) {
    return common::IniDocument::Parse(ReadStateText(folder + "encoder.ini"));
}

// The whole read-change-write under an exclusive lock of encoder.lock; the
// new state replaces encoder.ini in one rename, so a driver killed in the
// middle of a write leaves the card as it was or as it became, never half.
void WithEncoderState(const std::string& folder, const std::function<bool(common::IniDocument&)>& change) {
    const std::string path = folder + "encoder.ini";
    const std::string lockPath = folder + "encoder.lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 && errno == ENOENT && ::mkdir(folder.c_str(), 0755) == 0) // the first change makes the folder
        lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open " + lockPath);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); } // also releases the lock
    } closer{lock};
    if (::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + lockPath);
    auto ini = common::IniDocument::Parse(ReadStateText(path));
    if (!change(ini)) return;
    const std::string out = ini.Serialize();
    const std::string temp = path + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace readersim

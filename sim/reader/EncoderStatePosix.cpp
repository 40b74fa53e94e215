#include "EncoderState.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace readersim {

void WithEncoderState(const std::string& folder, const std::function<bool(common::IniDocument&)>& change) {
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "encoder.ini";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); } // also releases the lock
    } closer{fd};
    if (::flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    auto ini = common::IniDocument::Parse(text);
    if (!change(ini)) return;
    const std::string out = ini.Serialize();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        throw std::runtime_error("cannot write " + path);
}

} // namespace readersim

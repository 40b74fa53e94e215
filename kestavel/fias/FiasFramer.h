// Cuts the bytes of a FIAS link into records: STX (0x02), the record's
// bytes, ETX (0x03). Bytes outside a frame, a frame broken by a second STX
// and a frame longer than kMaxRecordBytes are reported, never taken as records.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestavel::fias {

constexpr char kStx = '\x02';
constexpr char kEtx = '\x03';
// Far above any record of the key-card link (a KR is well under 200 bytes).
constexpr std::size_t kMaxRecordBytes = 2048;

class Framer {
public:
    enum class Fault {
        BytesOutsideFrame, // bytes before an STX (or between an ETX and the next STX)
        FrameBroken,       // an STX before the frame's ETX: the frame so far is dropped
        TooLong,           // more than kMaxRecordBytes before the ETX: dropped up to it (said once)
    };
    struct Handlers {
        std::function<void(const std::string& recordBytes)> record;
        // `bytes`: how many bytes were dropped.
        std::function<void(Fault fault, std::size_t bytes)> fault;
    };

    explicit Framer(Handlers handlers) : h_(std::move(handlers)) {}

    void Feed(std::string_view bytes);

private:
    void EndOutside();

    Handlers h_;
    enum class State { Outside, InFrame, Skipping } state_ = State::Outside;
    std::string frame_;
    std::size_t outside_ = 0; // bytes outside a frame not yet reported
};

} // namespace kestavel::fias

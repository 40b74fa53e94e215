#include "fias/FiasFramer.h"

namespace kestavel::fias {

void Framer::EndOutside() {
    if (outside_ > 0) h_.fault(Fault::BytesOutsideFrame, outside_);
    outside_ = 0;
}

void Framer::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        switch (state_) {
        case State::Outside:
            if (c == kStx) {
                EndOutside();
                state_ = State::InFrame;
                frame_.clear();
            } else if (c != '\r' && c != '\n') {
                // Line ends between frames are what some PMSs add: not a fault.
                ++outside_;
            }
            break;
        case State::InFrame:
            if (c == kEtx) {
                state_ = State::Outside;
                std::string record;
                record.swap(frame_);
                h_.record(record);
            } else if (c == kStx) {
                h_.fault(Fault::FrameBroken, frame_.size() + 1);
                frame_.clear();
            } else if (frame_.size() >= kMaxRecordBytes) {
                // Said at once: a sender that never ends the frame is seen too.
                h_.fault(Fault::TooLong, frame_.size() + 1);
                frame_.clear();
                state_ = State::Skipping;
            } else {
                frame_ += c;
            }
            break;
        case State::Skipping:
            // Up to the ETX that ends it; an STX starts the next frame.
            if (c == kEtx) state_ = State::Outside;
            else if (c == kStx) state_ = State::InFrame;
            break;
        }
    }
    // Bytes outside a frame are reported as soon as they stop coming.
    if (state_ == State::Outside) EndOutside();
}

} // namespace kestavel::fias

#include "door/FrontDoors.h"

#include "shell/DoorOperationLock.h"

namespace kestavel {

FrontDoors::FrontDoors(ServiceContext context, OperationSink sink, std::vector<FrontDoorMaker> makers)
    : context_(context),
      operations_(DoorlockServices{context.sysOption, context.log, context.records, context.doorlock, std::move(sink)},
                  DoorOperationLock()),
      makers_(std::move(makers)) {}

FrontDoors::~FrontDoors() {
    std::vector<std::string> ignored;
    Close(ignored);
}

std::vector<std::string> FrontDoors::Open() {
    std::vector<std::string> lines;
    if (!doors_.empty()) return lines;
    for (const auto& make : makers_) {
        doors_.push_back(make(context_, operations_));
        const std::string line = doors_.back()->Open();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

bool FrontDoors::Close(std::vector<std::string>& windowLines) {
    bool inTime = true;
    for (auto it = doors_.rbegin(); it != doors_.rend(); ++it) {
        std::string line;
        inTime = (*it)->Close(line) && inTime;
        if (!line.empty()) windowLines.push_back(line);
    }
    doors_.clear();
    return inTime;
}

std::string FrontDoors::Status() const {
    std::string text;
    for (const auto& door : doors_) {
        const std::string status = door->Status();
        if (status.empty()) continue;
        text += (text.empty() ? "" : "    ") + status;
    }
    return text;
}

} // namespace kestavel

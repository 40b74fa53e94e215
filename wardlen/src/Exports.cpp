// The ten exports. No exception crosses this boundary: every outcome is a result code.
#include "CardOperations.h"
#include "Session.h"
#include "wardlen.h"

#include <mutex>

namespace {

// The session, the database access object and the encoder serve one call at
// a time; a host that calls from several threads waits here instead of
// tearing the session down under a running call.
std::mutex& CallLock() {
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together.
    static std::mutex lock;
    return lock;
}

// Runs one export body under the process-wide lock and returns its result code. The body runs
// before Guarded returns, so the exports' lambdas may capture their parameters by reference. The
// mutex is not recursive: code below an export must not call another export on the same thread.
template <typename F>
int32_t Guarded(F&& f) {
    try {
        // Taken inside the try, so that a failure to lock also becomes a result code. The lock is
        // released on return and during unwinding, before the handler runs.
        const std::lock_guard<std::mutex> one(CallLock());
        return f();
    } catch (...) {
        // The exception's type and text are dropped here; a host sees the same code for a failed
        // allocation as for a database error.
        return WARDLEN_DATABASE_FAILED;
    }
}

} // namespace

extern "C" {

WARDLEN_API int32_t WARDLEN_CALL StartSession_v2(int32_t SoftwareType, int32_t Version, const char* Server,
                                                 const char* Operator) {
    return Guarded([&] { return wardlen::StartSessionImpl(SoftwareType, Version, Server, Operator); });
}

WARDLEN_API int32_t WARDLEN_CALL StartSession(int32_t SoftwareType, const char* Server, const char* Operator) {
    // Equals StartSession_v2 with Version fixed at 8, for hosts that pass no version.
    return Guarded([&] { return wardlen::StartSessionImpl(SoftwareType, 8, Server, Operator); });
}

WARDLEN_API int32_t WARDLEN_CALL EndSession(void) {
    return Guarded([] { return wardlen::EndSessionImpl(); });
}

WARDLEN_API int32_t WARDLEN_CALL ChangeLogUser(const char* Operator) {
    return Guarded([&] { return wardlen::ChangeLogUserImpl(Operator); });
}

// NewKey, DupKey and AddKey share one implementation and signature and differ only in the issue
// kind they pass, so a change to IssueKeyImpl reaches all three.
WARDLEN_API int32_t WARDLEN_CALL NewKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo) {
    return Guarded([&] {
        return wardlen::IssueKeyImpl(wardlen::kIssueNew, Port, LockNo, DoorCodes, Period, Holder, IdNo, Breakfast,
                                     Overwrite, CardNo);
    });
}

WARDLEN_API int32_t WARDLEN_CALL DupKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo) {
    return Guarded([&] {
        return wardlen::IssueKeyImpl(wardlen::kIssueDuplicate, Port, LockNo, DoorCodes, Period, Holder, IdNo,
                                     Breakfast, Overwrite, CardNo);
    });
}

WARDLEN_API int32_t WARDLEN_CALL AddKey(int32_t Port, const char* LockNo, const char* DoorCodes, const char* Period,
                                        const char* Holder, const char* IdNo, int32_t Breakfast, int32_t Overwrite,
                                        int32_t* CardNo) {
    return Guarded([&] {
        return wardlen::IssueKeyImpl(wardlen::kIssueAdd, Port, LockNo, DoorCodes, Period, Holder, IdNo, Breakfast,
                                     Overwrite, CardNo);
    });
}

// The buffers and output pointers go on as they are, with no sizes given. When an exception ends
// the call, their content depends on how far ReadKeyCardImpl had come.
WARDLEN_API int32_t WARDLEN_CALL ReadKeyCard(int32_t Port, char* LockNos, char* DoorCodes, char* Period, char* Holder,
                                             char* IdNo, int32_t* CardNo, int32_t* Status, int32_t* Breakfast) {
    return Guarded([&] {
        return wardlen::ReadKeyCardImpl(Port, LockNos, DoorCodes, Period, Holder, IdNo, CardNo, Status, Breakfast);
    });
}

WARDLEN_API int32_t WARDLEN_CALL EraseKeyCard(int32_t Port, int32_t CardNo) {
    return Guarded([&] { return wardlen::EraseKeyCardImpl(Port, CardNo); });
}

WARDLEN_API int32_t WARDLEN_CALL CheckOut(const char* LockNo, int32_t CardNo) {
    // Needs no port: the call names a lock and a card number, not an encoder.
    return Guarded([&] { return wardlen::CheckOutImpl(LockNo, CardNo); });
}

} // extern "C"

// At every session start: the work a stop cut short (IntentJournal.h) is
// finished or undone, so that the lock database and the card agree, on
// evidence only.
#pragma once

#include "common/FilePath.h"

#include <optional>

namespace wardlen {

struct SessionState;

// Settles each journal whose owner is gone (its lock can be taken) and whose
// entries belong to this session's lock database, entry by entry, with what
// can be seen: the entry, the CardInfo row and the card that now lies on the
// entry's encoder port. A journal that cannot be read whole is kept aside,
// never acted on. Every repair, and every outcome that cannot be proven,
// writes a line to Wardlen.log; an unproven one also to Wardlen.unsettled.
// An entry whose repair fails in the lock database stays for the next start.
// `folderBefore`: the Wardlen folder's stamp before this session made its
// own files there. A start within a minute of a session of this process
// that left the folder settled, and found it unchanged since, has nothing to
// settle and does not list it.
void RecoverUnfinished(SessionState& s, const std::optional<common::FileStamp>& folderBefore);
// After a session's own journal is gone: `leftNothing` when it held no
// entry at the end.
void NoteSessionEnded(const SessionState& s, bool leftNothing);

// Wardlen.unsettled beside Wardlen.ini: one line per card whose issue or
// erase a stop left unproven, "yyyy-mm-dd hh:nn:ss card N (issue): ...".
constexpr const char* kUnsettledFile = "Wardlen.unsettled";

} // namespace wardlen

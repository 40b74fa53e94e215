// At every session start: the work a stop cut short (IntentJournal.h) is
// finished or undone, so that the lock database and the card agree.
#pragma once

namespace wardlen {

struct SessionState;

// Settles each entry of the journal with what can be seen: the journal, the
// CardInfo row and the card that now lies on the entry's encoder port. Every
// repair, and every case that cannot be settled, writes a line to Wardlen.log.
// An entry whose repair fails in the lock database stays for the next start.
void RecoverUnfinished(SessionState& s);

} // namespace wardlen

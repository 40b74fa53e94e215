/*
 * Runs one scripted FIAS session from the PMS side and prints both directions of it on standard
 * output, with errors on standard error. The link is either accepted from a listener or opened by
 * connecting out. The handshake is then read up to LA and answered, and each record is sent and
 * its replies awaited before the next one goes out. AnswersTo decides how many replies to wait
 * for, and an LE ends the session.
 */
#include "FiasMode.h"

#include "FiasPeer.h"

#include "common/CodePage.h"

#include <iostream>

namespace kestavelclient {

namespace {

// How many records answer `record`: one KA per key of a KR, an LA for an
// LS, none for an LE, one KA for anything else.
int AnswersTo(const std::string& record) {
    const std::string type = RecordType(record);
    if (type == "LE" || type == "LA") return 0;
    if (type == "KR") {
        const auto keys = FieldValue(record, "K#");
        // K# counts the keys: "3" gives 3 answers, while "0" is raised to 1. A missing or empty
        // count also gives 1.
        try {
            return keys && !keys->empty() ? std::max(1, std::stoi(*keys)) : 1;
        } catch (const std::exception&) {
            // stoi throws on text that is no number or is out of range; one answer is then
            // expected.
            return 1;
        }
    }
    return 1;
}

} // namespace

int RunFias(const FiasOptions& o) {
    const auto& terminal = common::CodePage::System();
    const common::CodePage link(o.encoding.empty() ? terminal.Name() : o.encoding);
    // Link bytes go through UTF-8 to the terminal's code page, as the two encodings may differ.
    const auto shown = [&](const std::string& bytes) { return terminal.FromUtf8(link.ToUtf8(bytes)); };
    const std::chrono::milliseconds wait = std::chrono::seconds(o.waitSeconds);
    try {
        std::optional<FiasPeer> peer;
        if (o.listenPort >= 0) {
            // The listener lives only in this block, so it stops listening once one peer is
            // accepted.
            FiasPeerListener listener(static_cast<std::uint16_t>(o.listenPort), "0.0.0.0");
            std::cerr << "kestavel-client: waiting on port " << listener.Port() << " for Kestavel's FIAS link\n";
            peer = listener.Accept(wait);
            if (!peer) {
                std::cerr << "kestavel-client: Kestavel did not connect within " << o.waitSeconds << " s\n";
                return 3;
            }
        } else {
            peer = FiasPeer::Connect(o.host, static_cast<std::uint16_t>(o.port));
        }
        std::cerr << "kestavel-client: FIAS link with " << peer->Peer() << "\n";
        // The interface opens with LS, LD, its LR records and LA; the PMS answers LA.
        const auto handshake = peer->ReceiveUntil("LA", wait);
        // Empty means that the wait ran out or the link closed before LA; records received until
        // then are not printed.
        if (handshake.empty()) {
            std::cerr << "kestavel-client: no handshake (LS ... LA) within " << o.waitSeconds << " s\n";
            return 3;
        }
        for (const auto& record : handshake) std::cout << "< " << shown(record) << "\n";
        peer->Send("LA|");
        std::cout << "> LA|\n";

        bool allOk = true;
        for (const auto& utf8 : o.records) {
            const std::string record = link.FromUtf8(utf8);
            peer->Send(record);
            std::cout << "> " << terminal.FromUtf8(utf8) << "\n";
            // The count falls only for real answers, and each Receive gets the full wait anew.
            for (int answers = AnswersTo(utf8); answers > 0;) {
                const auto answer = peer->Receive(wait);
                if (!answer) {
                    std::cerr << "kestavel-client: " << (peer->Closed() ? "the link closed" : "no answer") << " after "
                              << terminal.FromUtf8(utf8) << "\n";
                    return 3;
                }
                std::cout << "< " << shown(*answer) << "\n";
                const std::string type = RecordType(*answer);
                // Keep-alives may come between: they are answered, not counted.
                if (type == "LS") {
                    peer->Send("LA|");
                    std::cout << "> LA|\n";
                    continue;
                }
                // A KA without an AS field counts as a failure too. The session still goes on with
                // the remaining records.
                if (type == "KA" && FieldValue(*answer, "AS").value_or("") != "OK") allOk = false;
                --answers;
            }
        }
        peer->Send("LE|");
        std::cout << "> LE|\n";
        return allOk ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kestavel-client: " << e.what() << "\n";
        return 3;
    }
}

} // namespace kestavelclient

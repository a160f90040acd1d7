#pragma once
// Reading what `adb pair` answered. adb 34 prints, on standard output,
//   Successfully paired to 192.168.1.42:37123 [guid=adb-R58M40ABCDE-Xk3pQa]
// when the phone took the code, and otherwise one of its failure lines, for example
//   Failed: Wrong password or connection was dropped.
// (Google's adb, for a wrong code and for a phone that stopped waiting alike). Debian's adb 34
// instead answers every failed pairing, a wrong code as much as an address where nothing speaks
// the pairing protocol, with, on standard error,
//   error: protocol fault (couldn't read status message): Success
// (its server logs "Failed to decrypt" for the wrong code, then closes without a word). The exit
// status says nothing the text does not. The GUID is the name the phone advertises its connect
// service under.
//
// No <expected> and no RE2 here: the fuzz target builds this file alone with clang++-14.

#include <optional>
#include <string>
#include <string_view>

namespace tavelle::adb {

struct PairAnswer {
    enum class Kind {
        Paired,
        // The phone did not take the code, or closed its pairing screen meanwhile.
        WrongCodeOrDropped,
        // Nothing at the address is a phone waiting to pair (newer adb's "Unable to start
        // pairing client").
        NobodyWaiting,
        // Debian's adb 34: a wrong code, or nothing waiting to pair at the address.
        CodeOrAddressWrong,
        // adb could not read the address as host:port.
        BadAddress,
        // Anything else, failures adb has not named before among them.
        Other,
    };
    Kind kind = Kind::Other;
    // The phone's GUID, when a pairing named one (1 to 255 bytes, no blank, no ']').
    std::optional<std::string> guid;
};

PairAnswer read_pair_output(std::string_view output);

// The plain sentence the operator reads for a failure adb names in a known way; nullopt for
// Paired and Other.
std::optional<std::string_view> pair_failure_sentence(PairAnswer::Kind kind);

// One diagnostic line for the run log: what `adb pair` said about `address`, with control
// characters escaped so that the line stays one line.
std::string pair_diagnostic(std::string_view address, std::string_view output);

}  // namespace tavelle::adb

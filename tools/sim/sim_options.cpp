/*
 * Turns the command line into the Options that main runs on. parseOptions binds each option to its
 * field, lets CLI11 parse and check single values, then applies the rules that span several
 * options: one line, one mode, and a speed the device can take. Errors found by either stage end
 * in the same usage status.
 */
#include "tools/sim/sim_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <vector>

#include "quilan_version.h"
#include "serial/line_settings.h"

namespace sim {

namespace {

// Kept apart from the 1 that main returns when a line or file fails, so a script can tell a wrong
// call from a failed transfer.
constexpr int kExitUsage = 2;

constexpr const char* kDescription =
    "quilan-sim: the controller's side of the line, for tests, the demo and trying the program "
    "without a machine.";

constexpr const char* kFooter =
    "accept answers the PC's send (SOH with ACK, each STX with BEL) and writes the data to OUT\n"
    "until BS; with --repeat OUT, OUT.2, OUT.3, ... one file a transmission.\n"
    "offer sends FILE's bytes as they are (waits for ACK, sends SOH, blocks of up to 14 bytes\n"
    "each ended by STX and waiting for BEL, then BS three times).\n"
    "serve answers whatever the PC starts, for as long as it runs: a send is stored as\n"
    "FOLDER/received-N (numbers go on after those already there; one that did not end with BS\n"
    "is FOLDER/received-N.partial), a reception gets FOLDER/offer.\n"
    "--echo plays a loopback plug instead: every byte goes back as it came.\n"
    "Exit status: 0 done, 1 the line or a file could not be used or the transmission did not\n"
    "end, 2 usage.";

// Any ladder rate a terminal device can be set to without the custom-rate call.
bool standardDeviceRate(long rate) {
    return rate == 9600 || rate == 19200 || rate == 38400 || rate == 57600 || rate == 115200;
}

// The ladder rates a device can be set to, for the message that refuses another.
std::string servedRatesText() {
    // Filters the ladder through the same check that refuses a rate, so the message cannot suggest
    // one that would be turned down.
    std::vector<std::uint32_t> served;
    for (std::uint32_t rate : kBaudLadder) {
        if (standardDeviceRate(rate)) {
            served.push_back(rate);
        }
    }
    return ratesText(served);
}

// Returns the status as well as printing, so a check can report and leave in one statement.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quilan-sim: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kExitUsage;
}

}  // namespace

// An empty result means go on; a value is the exit status main must return at once, 0 after --help
// or --version. Options not given leave their fields in o as they were.
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
    CLI::App app(kDescription, "quilan-sim");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("quilan-sim ") + kVersionText);
    // Lets the line options follow the command too, as in "accept OUT --pty LINK". It has to come
    // before the subcommands are added, since they take this setting over when created.
    app.fallthrough();
    // No command at all is allowed here because --echo runs without one; the check after parsing
    // catches the case where both are missing.
    app.require_subcommand(0, 1);

    app.add_option("--pty", o.link, "make a pseudo terminal and link LINK to its PC end")
        ->type_name("LINK");
    app.add_option("--device", o.device, "use an existing terminal device")->type_name("PATH");
    app.add_option("--tcp", o.tcp, "listen on HOST:PORT and serve one connection at a time")
        ->type_name("HOST:PORT");
    // The range starts at 1, which leaves 0 to mean that no speed was given.
    app.add_option("--baud", o.baud,
                   "on a --device its speed (9600 unless given); on --pty or --tcp the line is "
                   "paced at RATE (a byte takes ten bit times, both ways)")
        ->type_name("RATE")
        ->check(CLI::Range(1L, 4000000L));
    // For serve, an explicit 0 is the same as leaving the option out: it falls back to 30 seconds.
    // The upper bound is one year, the same span main uses for "never".
    app.add_option(
           "--timeout", o.timeoutSeconds,
           "accept, offer and --echo give up after SECONDS without the PC (0: never); serve "
           "gives up on one transmission after SECONDS (30 unless given)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0L, 86400L * 365));
    app.add_flag("--repeat", o.repeat, "accept: keep accepting, one file a transmission");

    app.add_option("--latency", o.latencyMs, "wait MS before each answer")
        ->type_name("MS")
        ->check(CLI::Range(0L, 600000L));
    app.add_option("--noise", o.noise,
                   "with probability P per byte sent, put a stray byte before it: a control byte "
                   "no reception stores, or while the PC waits for an answer any byte but ACK, BEL "
                   "and SOH")
        ->type_name("P")
        ->check(CLI::Range(0.0, 1.0));
    // Whether a seed was given matters, not its value: --seed 0 is a fixed seed, while without the
    // option main draws one and prints it if noise is on.
    app.add_option("--seed", o.seed, "seed of the noise, for a repeatable run")->type_name("N");
    app.add_flag("--silent", o.silent, "never answer: nothing goes out on the line");
    app.add_option("--hangup-after", o.hangupAfter,
                   "close the line after N bytes in both directions (serve and the connection "
                   "of --tcp take the next PC)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    // Zero is accepted here, unlike for --hangup-after, and asks for no block to be confirmed.
    app.add_option("--no-bel-after", o.noBelAfter,
                   "confirm at most N blocks of each transmission, then no more")
        ->type_name("N")
        ->check(CLI::NonNegativeNumber);
    auto* echo = app.add_flag("--echo", o.echo, "be a loopback plug: every byte back");
    // Counted from 1 over the whole run, so 1 flips the first byte echoed.
    app.add_option("--echo-corrupt", o.echoCorrupt, "with --echo, flip every bit of the N-th byte")
        ->type_name("N")
        ->check(CLI::PositiveNumber)
        ->needs(echo);

    // The three commands share o.operand, which works because at most one of them can be given.
    // With --echo it stays unset.
    auto* accept = app.add_subcommand("accept", "answer the PC's send and store it in OUT");
    accept->add_option("OUT", o.operand, "the file for the data")->required();
    auto* offer = app.add_subcommand("offer", "send FILE to the PC's reception");
    offer->add_option("FILE", o.operand, "the bytes to send")->required();
    auto* serve = app.add_subcommand("serve", "answer every transfer the PC starts");
    serve->add_option("FOLDER", o.operand, "received-N go here; offer is sent")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version; exit prints their text and gives 0. Its
        // various error codes are all folded into the one usage status.
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitUsage;
    }
    if (!app.get_subcommands().empty()) {
        // main compares this name with "accept" and "offer" and takes anything else as serve, so
        // renaming a command here means changing main too.
        o.command = app.get_subcommands().front()->get_name();
    }

    // Each non-empty string adds one, so an empty argument counts as not given. main picks the
    // endpoint by the same emptiness test and relies on exactly one being set.
    const int lines = !o.link.empty() + !o.device.empty() + !o.tcp.empty();
    if (lines != 1) {
        return usageError("give one line: --pty LINK, --device PATH or --tcp HOST:PORT");
    }
    // The two sides are equal in just the wrong cases: --echo together with a command, or neither
    // of them.
    if (o.echo == !o.command.empty()) {
        return usageError(o.echo ? "--echo is a mode of its own: give no command with it"
                                 : "give a command: accept OUT, offer FILE or serve FOLDER");
    }
    if (!o.device.empty()) {
        // The default is filled in for devices alone, since 0 on the other lines means no pacing.
        // It must come before the rate check, which would refuse 0. A rate such as 14400 passes
        // the range above but is refused here.
        if (o.baud == 0) {
            o.baud = 9600;
        }
        if (!standardDeviceRate(o.baud)) {
            return usageError("--baud " + std::to_string(o.baud) +
                              " is not served on a device: give " + servedRatesText());
        }
    }
    return std::nullopt;
}

}  // namespace sim

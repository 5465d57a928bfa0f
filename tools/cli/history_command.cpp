/*
 * Reads the history file into a queue of lines, trimmed to the last N if asked, and prints them
 * either untouched or parsed as JSON and laid out in columns. Heading and records pass through one
 * formatter, which keeps their columns in step. Printing starts only after the whole file has been
 * read, so a read error leaves no partial table on standard output.
 */
#include "tools/cli/history_command.h"

#include <cstdio>
#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "transfer/transfer_history.h"

namespace {

std::string row(const std::string& start, const std::string& direction, const std::string& kind,
                const std::string& result, const std::string& bytes, const std::string& blocks,
                const std::string& port, const std::string& file) {
    char text[512];
    std::snprintf(text, sizeof text, "%-19s  %-7s  %-15s  %-16s  %10s  %7s  %-6s  ", start.c_str(),
                  direction.c_str(), kind.c_str(), result.c_str(), bytes.c_str(), blocks.c_str(),
                  port.c_str());
    // The file name is added outside the fixed buffer, so a long path is not cut.
    return text + file;
}

// A missing or null field gives an empty cell; a number is shown as its JSON text, so 1234 becomes
// "1234".
std::string textOf(const nlohmann::json& record, const char* key) {
    const auto field = record.find(key);
    if (field == record.end() || field->is_null()) {
        return "";
    }
    return field->is_string() ? field->get<std::string>() : field->dump();
}

}  // namespace

std::string historyHeading() {
    return row("START", "DIR", "KIND", "RESULT", "BYTES", "BLOCKS", "PORT", "FILE");
}

std::optional<std::string> historyRow(const std::string& line) {
    // With exceptions switched off, a malformed line comes back as a discarded value instead of
    // ending the command.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
        return std::nullopt;
    }
    // "2024-05-01T14:22:33.120+08:00" shows as "2024-05-01 14:22:33".
    std::string start = textOf(record, "start").substr(0, 19);
    // Index 10 holds the "T"; a missing or shorter start has none and stays as it is.
    if (start.size() > 10) {
        start[10] = ' ';
    }
    std::string file = textOf(record, "folder");
    if (file.empty()) {
        file = textOf(record, "file");
    }
    return row(start, textOf(record, "direction"), textOf(record, "kind"), textOf(record, "result"),
               textOf(record, "bytes"), textOf(record, "blocks"), textOf(record, "port"), file);
}

int runHistory(const HistoryOptions& options) {
    const std::string path = historyFilePath();
    if (!fileExists(path)) {
        std::fprintf(stderr, "quilan-cli: no transfer recorded yet (%s)\n", path.c_str());
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quilan-cli: %s cannot be read\n", path.c_str());
        return 1;
    }
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            continue;
        }
        lines.push_back(line);
        // With N = 2 the third line pushes out the first, so memory stays bounded by N, not by the
        // file. Lines that are no record count towards N too, as nothing is parsed yet.
        if (options.last && lines.size() > static_cast<std::size_t>(*options.last)) {
            lines.pop_front();
        }
    }
    // The loop ends the same way at the end of the file and on a read error; only bad() tells them
    // apart.
    if (in.bad()) {
        std::fprintf(stderr, "quilan-cli: %s could not be read to its end\n", path.c_str());
        return 1;
    }
    int unreadable = 0;
    if (!options.json) {
        std::printf("%s\n", historyHeading().c_str());
    }
    for (const std::string& line : lines) {
        if (options.json) {
            std::printf("%s\n", line.c_str());
        } else if (const auto shown = historyRow(line)) {
            std::printf("%s\n", shown->c_str());
        } else {
            ++unreadable;
        }
    }
    if (unreadable > 0) {
        std::fprintf(stderr, "quilan-cli: %d lines of %s are no record\n", unreadable,
                     path.c_str());
    }
    return 0;
}

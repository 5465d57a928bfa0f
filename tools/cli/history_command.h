#pragma once
// quilan-cli history [--last N] [--json]: the transfer history (transfer/transfer_history.h) as a
// table, or its records as they are written, one JSON object a line.

#include <optional>
#include <string>

struct HistoryOptions {
    std::optional<int> last;  // only the last N records
    bool json = false;
};

// Status 0, also for a history that does not exist yet; 1 when it cannot be read.
int runHistory(const HistoryOptions& options);

// One record of the history file as a row of the table; nothing for a line that is no record.
std::optional<std::string> historyRow(const std::string& line);
// The table's heading, its columns aligned with historyRow's.
std::string historyHeading();
